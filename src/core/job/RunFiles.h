// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

#include <cstdint>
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
// up to three times the list at once, in every run, and most runs never write it.
class RunFilesRecorder {
public:
    void add(std::string_view relativePath, const struct stat& st);
    // The whole list, header first.
    std::string text() const;
    bool empty() const { return count_ == 0; }

private:
    void append(std::string_view bytes);

    std::vector<std::string> pieces_;
    std::string last_;
    std::string line_;  // one buffer for every line
    std::size_t count_ = 0;
};

// None for anything that is not such a list, or is cut short.
std::optional<std::vector<RunFile>> parseRunFiles(std::string_view text);

}  // namespace vek
