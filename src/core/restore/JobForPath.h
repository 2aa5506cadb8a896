// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/fs/FileSystem.h"
#include "core/job/BackupJob.h"

namespace vek {

// Where a path the user points at (from the file manager, from a terminal) lies among the jobs.
struct PathInJob {
    std::size_t job = 0;   // index in the list given
    bool inCopy = false;   // found in the job's copy folder (or among its older versions)
    std::string relative;  // below the source or the copy, "/" between components; "" the folder itself
};

// The job whose source folder (or copy folder) holds `path`, found the way the engine reaches the
// folders: each folder on the way up from `path` is compared with the jobs' folders as the system
// resolves them (same device and inode), so a path written through a link, a bind mount, or a
// source given through a link all find their job. A path that no longer exists (a deleted file)
// counts by the nearest folder above it that does. Inside the copy, a path among the older
// versions (".vekbackup-versions/<run>/...") is the file it is a version of. The deepest match
// wins, so a job inside another job's source owns its own files. `path` is absolute.
// Every call may block on a slow drive: never call it on the interface thread.
std::optional<PathInJob> findJobForPath(FileSystem& fs, const std::vector<BackupJob>& jobs,
                                        const std::filesystem::path& path);

// A copy folder VekBackup made (one that holds the marker) at or above `path`, for a copy that no
// job here names (a drive from another computer): the nearest such folder, and the path below it
// (an older version again counting as the file it is a version of).
struct PathInCopy {
    std::filesystem::path copyFolder;
    std::string relative;
};
std::optional<PathInCopy> findCopyFolderForPath(FileSystem& fs, const std::filesystem::path& path);

}  // namespace vek
