// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>

#include "core/engine/DestinationPresent.h"
#include "core/engine/FileSystem.h"
#include "core/engine/MountTable.h"

namespace vek {

// The app's one way to the core's rule of presence (destinationPresent: links followed, and a path
// under a static mount point whose drive is away is absent), for every folder the app asks about.
inline bool presentByTheEngine(const std::filesystem::path& path, const MountTable& mounts) {
    return destinationPresent(systemFileSystem(), path, mounts);
}

// The same for a job's drive (checkDrive), for every look at whether a job may run.
inline DriveCheck driveByTheEngine(const BackupJob& job, const MountTable& mounts) {
    return checkDrive(systemFileSystem(), job, mounts);
}

}  // namespace vek
