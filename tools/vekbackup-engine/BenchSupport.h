// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vek::bench {

// A synthetic tree: `files` files spread evenly over `folders` folders named d0000…, files f000000.dat…
struct TreeShape {
    std::int64_t files = 0;
    std::int64_t folders = 1;
    std::int64_t maxSize = 0;  // sizes drawn from 0..maxSize bytes; 0 makes empty files
};

// Relative path of file `index` in a tree of that shape.
std::string filePath(const TreeShape& shape, std::int64_t index);
std::string folderName(std::int64_t folder);

// Builds the tree below `root` (which must not exist yet). Content is pseudo-random, so no file
// system can share blocks between files.
void buildTree(const std::filesystem::path& root, const TreeShape& shape, std::uint64_t start);
// `count` files of `bytes` each below `root`.
void buildLargeFiles(const std::filesystem::path& root, int count, std::int64_t bytes);
// Rewrites a file with `bytes` of new content.
void rewriteFile(const std::filesystem::path& path, std::int64_t bytes, std::uint64_t start);

// The floor of a no-op run: one fstatat of every source entry and of its copy, relative to the
// folders' descriptors, single thread, no sorting. Answers the number of source entries.
std::int64_t statFloor(const std::filesystem::path& source, const std::filesystem::path& copy);

// Runs a program (stdout and stderr to /dev/null unless `output` is given, where stdout is kept);
// answers its exit status, -1 when it could not start or did not exit normally.
int runProgram(const std::vector<std::string>& argv, struct rusage* usage = nullptr, std::string* output = nullptr);
// First line of `program --version`, or empty when the program is missing.
std::string versionOf(const std::string& program);

// Child processes that keep a core busy each, at the bench's own priority, from construction until
// stop() or destruction.
class BusyProcesses {
public:
    explicit BusyProcesses(int count);
    ~BusyProcesses() { stop(); }
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;
    void stop();

private:
    std::vector<int> pids_;
};

void removeTree(const std::filesystem::path& path);
void syncAll();
// Writes back, then drops the page, dentry and inode caches: false when not allowed (not root).
bool dropCaches();
// The kind of file system holding `path` ("ext4", "tmpfs", "btrfs", … or a hexadecimal magic).
std::string fileSystemName(const std::filesystem::path& path);

}  // namespace vek::bench
