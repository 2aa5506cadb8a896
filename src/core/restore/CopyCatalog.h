// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/Expected.h"
#include "core/base/Uuid.h"
#include "core/fs/Fd.h"
#include "core/fs/FileSystem.h"
#include "core/job/JobTime.h"

namespace vek {

// One entry of a folder of the copy as the restore window shows it: what the copy holds now, and
// what only older versions still hold (deleted or renamed in the source, or replaced by a folder).
struct CopyEntry {
    std::string name;
    bool folder = false;
    bool onlyInVersions = false;  // not in the copy now, only in some run folder of older versions
    std::int64_t size = 0;        // the current copy's, else the newest older version's
    struct timespec modified {};

    friend bool operator==(const CopyEntry& a, const CopyEntry& b) {
        return a.name == b.name && a.folder == b.folder && a.onlyInVersions == b.onlyInVersions && a.size == b.size &&
               a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
    }
};

// One version of a file: the current copy, or an older version kept by the run `run` (a run folder's
// name) when it replaced it.
struct FileVersion {
    std::optional<std::string> run;       // none: the current copy
    std::optional<TimePoint> replacedAt;  // the run's start, for an older version
    std::int64_t size = 0;
    struct timespec modified {};
};

// A name found by a search: its path below the copy folder, and whether only older versions hold it.
struct SearchHit {
    std::string relativePath;
    bool folder = false;
    bool onlyInVersions = false;
};

// Reads a job's copy folder and its older versions (`<copy>/.vekbackup-versions/<run>/...`) for the
// restore window. Reads only: never changes the copy or its versions. Every call may block on a slow
// or hung drive, so callers run it off the GUI thread. Paths are relative to the copy folder, "/"
// between components, "" for the copy folder itself; names are bytes, as the drive gives them.
class CopyCatalog {
public:
    using IsCancelled = std::function<bool()>;

    CopyCatalog(FileSystem& fs, std::filesystem::path copyFolder);

    // The entries of one folder: those of the copy, then those only older versions hold (merged by
    // name: a name in both is the copy's). Never the copy folder's own files (the marker, the versions
    // folder and its index, temporary files). Unsorted; -errno when the folder cannot be read (an
    // entry only in versions is a folder there).
    Expected<std::vector<CopyEntry>, int> list(std::string_view relativeFolder) const;

    // Every version of a file, newest first: the current copy (when there is one), then each older
    // version from the newest run folder to the oldest. A version with the same size and modification
    // time as the next newer one is the same state kept twice and is left out.
    std::vector<FileVersion> versions(std::string_view relativePath) const;

    // The run folders of older versions, newest first.
    std::vector<std::string> runs() const;

    // Paths whose last component contains `text` (compared as match keys: letter case, and whether an
    // accent is typed as part of its letter or after it, do not matter), in the copy and among older
    // versions, each path once, at most `limit`. Stops early when cancelled.
    std::vector<SearchHit> search(std::string_view text, std::size_t limit, const IsCancelled& isCancelled = {}) const;

    // Whether `folder` is a copy folder VekBackup made (it holds the marker): for a copy found on a
    // drive that no job on this computer names.
    static bool isCopyFolder(FileSystem& fs, const std::filesystem::path& folder);
    // The job its marker names; none when it has no marker (or cannot be read).
    static std::optional<Uuid> copyOwner(FileSystem& fs, const std::filesystem::path& folder);

    const std::filesystem::path& copyFolder() const { return copyFolder_; }

private:
    Fd openCopy() const;
    std::vector<std::string> runsIn(int copyFd) const;

    FileSystem& fs_;
    std::filesystem::path copyFolder_;
};

}  // namespace vek
