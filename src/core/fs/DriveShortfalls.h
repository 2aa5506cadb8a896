// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "core/fs/FileSystem.h"

namespace vek {

// What the copy's drive does not keep of a file, learned on the copy folder's marker at the start of
// each run: network and cloud mounts (SMB through gvfs, rclone) take a chmod or a time and keep
// nothing of it. The user is told, for a copy readable by anyone who can read the drive is not what
// a 0700 folder promised, and a drive without times makes every run compare what it cannot.
struct DriveShortfalls {
    bool modes = false;  // permission bits are not kept
    bool times = false;  // modification times are not kept
    // The mount takes writes into a cache of its own and uploads them later (rclone): a copy reported
    // done may not be on the server yet.
    bool cachesWrites = false;

    bool any() const { return modes || times || cachesWrites; }
    friend bool operator==(const DriveShortfalls&, const DriveShortfalls&) = default;
};

// Probes the marker in the open copy folder `targetFd`; a marker that cannot be probed tells nothing.
// The marker keeps its mode and content.
DriveShortfalls probeDriveShortfalls(FileSystem& fs, int targetFd);

// Whether mounts of this type (a mount table's) cache writes: rclone's, which by default or with
// --vfs-cache-mode writes uploads after the file is closed; nothing tells from outside which mode it has.
bool cachesWrites(const std::string& mountType);

}  // namespace vek
