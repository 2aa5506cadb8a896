// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>

#include "core/fs/FileSystem.h"
#include "core/fs/MountTable.h"
#include "core/fs/PosixFileSystem.h"
#include "core/job/DestinationPresent.h"

namespace vek {

// The app's one way to the core's rule of presence (destinationPresent: links followed, and a path
// under a static mount point whose drive is away is absent), for every folder the app asks about.
inline bool presentByTheEngine(const std::filesystem::path& path, const MountTable& mounts) {
    return destinationPresent(systemFileSystem(), path, mounts);
}

// The same for a job's drive (checkDrive), for every look at whether a job may run.
// A drive mounted at another path, holding the job's copy, is present: the run follows it there
// (see followedDrive).
inline DriveCheck driveByTheEngine(const BackupJob& job, const MountTable& mounts) {
    const DriveCheck check = checkDrive(systemFileSystem(), job, mounts);
    if (check != DriveCheck::present && movedDrive(systemFileSystem(), job, mounts)) return DriveCheck::present;
    return check;
}

// Where a run of the job writes when its drive is now mounted at another path; none when it writes
// to its destination.
inline std::optional<std::filesystem::path> followedDrive(const BackupJob& job, const MountTable& mounts) {
    if (checkDrive(systemFileSystem(), job, mounts) == DriveCheck::present) return std::nullopt;
    return movedDrive(systemFileSystem(), job, mounts);
}

}  // namespace vek
