// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vek {

// What one run found in the source: each folder and regular file it walked, with each file's size
// and modification time. Kept for the run's folder of older versions as ".vekbackup-runs/<run>" at
// the top of the copy folder (reserved::runListsName), so that a
// folder can later be given back exactly as that run found it, by looking up each file's state among
// the copy and the older versions. Text: the line "vekbackup-run-files 1", then one line a path in
// walk order: "<bytes shared with the path before> <bytes that follow> f|d <size> <seconds>
// <nanoseconds> <those bytes>" (names may hold any byte but "/" and NUL, line breaks too).
struct RunFile {
    std::string path;  // below the source folder, "/" between components
    bool folder = false;
    std::int64_t size = 0;
    struct timespec modified {};
};

// Kept in pieces of a fixed size while the walk goes on: a string that doubled as it grew would hold
// up to three times the list at once, in every run, and most runs never write it. Past `inMemory`
// bytes the pieces go to an unnamed temporary file, so that a run's memory does not grow with the
// source (a million files make a list of tens of megabytes).
class RunFilesRecorder {
public:
    static constexpr std::size_t kInMemory = std::size_t{1} << 20;

    explicit RunFilesRecorder(std::size_t inMemory = kInMemory);
    ~RunFilesRecorder();
    RunFilesRecorder(const RunFilesRecorder&) = delete;
    RunFilesRecorder& operator=(const RunFilesRecorder&) = delete;

    void add(std::string_view relativePath, const struct stat& st);
    // The whole list, header first; none when part of it could not be kept (the temporary file
    // failed), for a list with a line missing would describe a source that never was.
    std::optional<std::string> text() const;
    bool empty() const { return count_ == 0; }

private:
    void append(std::string_view bytes);
    void spill();

    std::size_t inMemory_;
    std::vector<std::string> pieces_;
    std::size_t held_ = 0;  // bytes in pieces_
    std::FILE* spilled_ = nullptr;
    bool lost_ = false;
    std::string last_;
    std::string line_;  // one buffer for every line
    std::size_t count_ = 0;
};

// None for anything that is not such a list, or is cut short.
std::optional<std::vector<RunFile>> parseRunFiles(std::string_view text);

}  // namespace vek
