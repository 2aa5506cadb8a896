// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/fs/FileSystem.h"
#include "core/fs/MountTable.h"
#include "core/job/BackupJob.h"

namespace vek {

// Whether `path` lies at or below a mount point of the static table that is not mounted now: then it
// names the empty folder a drive listed in fstab leaves behind, and writing there would fill the
// system disk instead of the drive. The path is taken as written and with its links resolved; the
// root "/" never counts.
bool underAbsentMountPoint(FileSystem& fs, const std::filesystem::path& path, const MountTable& mounts);

// The folders strictly inside `folder` (already resolved) that are mount points of the static table
// with nothing mounted on them now, relative to `folder`: a drive listed in fstab and absent leaves an
// empty folder there, which is not the drive's content gone.
std::vector<std::string> absentMountPointsInside(const std::filesystem::path& folder, const MountTable& mounts);

// A destination is present when something exists at its path (links followed) and the path is not
// under a mount point whose drive is absent. The pre-run checks, the due check and the job cards
// all ask this.
bool destinationPresent(FileSystem& fs, const std::filesystem::path& path, const MountTable& mounts);

// Whether `path` is a folder below one of the drive roots (/media, /mnt…) with no mount point between
// the root and it, and that is empty or cannot be listed: what a drive not plugged in leaves behind
// (a folder the user made, or one a crash of the desktop's mounter left), not a drive.
bool leftoverDriveFolder(FileSystem& fs, const std::filesystem::path& path, const MountTable& mounts);

// Whether a job's drive is there, for a run to write to it.
enum class DriveCheck {
    present,
    // Not connected: no run, of any kind.
    absent,
    // The first copy would go into a leftover drive folder (see leftoverDriveFolder): a run only
    // when the user, asked, says so.
    emptyDriveFolder,
    // The copy made before is not at the destination, which is on another drive than the one it
    // was made on (or is an empty folder now): a new copy there only when the user, asked, says so.
    otherDrive,
};

// A destination present by destinationPresent holding the job's copy folder with the job's marker
// is the job's drive, wherever it is mounted. Without it, a job whose copy was made before finds its
// drive absent when the destination is at or below the mount point it was made on and that is not
// mounted now (the user's own FUSE mount points), or is a leftover drive folder; it finds another
// drive when the destination is not on the drive it remembers, or is an empty folder that is no mount
// point. A first copy into a leftover drive folder asks first.
DriveCheck checkDrive(FileSystem& fs, const BackupJob& job, const MountTable& mounts);

// Where the job's drive is mounted now when it is not where the job names it (the desktop mounted it
// at "/media/an/STICK1", the old folder still there): a mount of the same drive (sameDrive) other
// than the one remembered, whose folder at the same place below it holds the job's copy folder with
// the job's marker. For a job whose drive checkDrive did not find present; none when no such mount is
// found. Only the mounts of the same drive are looked into.
std::optional<std::filesystem::path> movedDrive(FileSystem& fs, const BackupJob& job, const MountTable& mounts);

}  // namespace vek
