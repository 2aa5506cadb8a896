// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/fs/FileSystem.h"
#include "core/job/JobTime.h"

namespace vek {

// On a drive that keeps no file times (WebDAV through rclone), a copy's time is that of its upload and
// says nothing of the source: without this, every run would copy every file again. Kept beside the
// copies, it remembers for each file copied whole the source as it was copied and the copy as the
// drive showed it afterwards. A file is taken for unchanged only when both are exactly as remembered:
// any change of the source (its size, times, mode, or another file in its place) or of the copy means
// a copy, and so does a missing or unreadable record.
class CopyTimesRecord {
public:
    // Read from the copy folder `targetFd`; empty when there is none or it cannot be read as written.
    static CopyTimesRecord load(FileSystem& fs, int targetFd);

    // Whether the copy `copy` of the source file `source` at `relativePath` is the one remembered for
    // it; if so, it is kept for the next run too.
    bool vouches(const std::string& relativePath, const struct stat& source, const struct stat& copy);
    // The source as a whole copy of it was written, at `now`; the copy is read back when the record is
    // saved. A source changed too recently to tell a later write from this one is not remembered.
    void copied(const std::string& relativePath, const struct stat& source, TimePoint now);
    // A copy that did not take its place after all.
    void forget(const std::string& relativePath);

    // Reads back the copies written this run and replaces the record in `targetFd` with what this
    // run kept and copied. 0 or -errno; a record that cannot be written only costs copies next run.
    int save(FileSystem& fs, int targetFd);

    // The text of the record, and back: none of what `parse` cannot read fully is taken.
    std::string text() const;
    static CopyTimesRecord parse(std::string_view text);

    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::int64_t sourceSize = 0;
        struct timespec sourceModified {};
        struct timespec sourceChanged {};
        std::uint64_t sourceInode = 0;
        std::uint32_t sourceMode = 0;
        std::int64_t copySize = -1;  // -1: not yet read back
        struct timespec copyModified {};
        struct timespec copyChanged {};
        std::uint64_t copyInode = 0;
    };
    static bool sameSource(const Entry& e, const struct stat& st);

    std::map<std::string, Entry> entries_;  // as loaded
    std::map<std::string, Entry> next_;     // kept or copied this run
};

}  // namespace vek
