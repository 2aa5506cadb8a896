// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

struct fuse;
struct fuse_operations;

namespace vek::test {

// What the drives of the tests (LoopMount, WriteLogDrive) share to find and run the system's tools.

// The full path of a program found on PATH or in the system folders root's PATH holds; empty if none.
std::string findProgram(const std::string& name);
// Whether the running kernel has a driver for this file system (/proc/filesystems).
bool kernelHas(const std::string& fileSystem);
// Runs a program (no shell; a bare name is looked up with findProgram) and answers its exit status,
// 127 when it could not be started. What it printed on either stream goes to `output`, through a
// file in `scratch`: a folder of the caller's own, so that drives made side by side never share one.
int runTool(const std::vector<std::string>& argv, const std::filesystem::path& scratch, std::string* output = nullptr);
// The last line of a tool's output: long tool chatter helps nobody in a message, its end says what
// went wrong.
std::string lastLine(std::string text);
// A process other than this one with `argument` on its command line, 0 if none: a mount point of a
// test's own names the FUSE driver serving it.
pid_t processWithArgument(const std::string& argument);

// A FUSE file system of this process, set up with `operations` (whose callbacks get `data` as their
// private data) and mounted at `mountPoint`, under the program name `program`; the caller runs its
// loop. None, with `why` set, when libfuse cannot set it up or mount it.
struct fuse* mountFuse(const fuse_operations& operations, const char* program, const std::filesystem::path& mountPoint,
                       void* data, std::string& why);

}  // namespace vek::test
