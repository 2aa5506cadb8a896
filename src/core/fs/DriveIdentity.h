// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/fs/FileSystem.h"
#include "core/fs/MountTable.h"

namespace vek {

// What a job remembers of the drive its copy was made on, so that a folder left where the drive was
// mounted, or another drive mounted there, is not taken for it, and so that the drive is known again
// when the desktop mounts it at another path.
struct DriveIdentity {
    // The file system's UUID as the system tells it without root (udev's /dev/disk/by-uuid): for
    // drives on a device, through the kernel or FUSE. Empty for network shares and where unknown.
    std::string uuid;
    // What was mounted: a device, "//server/share", "user@host:/path", an rclone remote.
    std::string source;
    std::string type;  // "ext4", "fuseblk", "fuse.sshfs", "cifs"…
    // Where it was mounted, and the destination below that ("" for the mount point itself).
    std::string mountPoint;
    std::string within;

    friend bool operator==(const DriveIdentity&, const DriveIdentity&) = default;
};

// The drive holding `path` now: the current mount nearest above it (links resolved). None when no
// mount holds it (the table could not be read). `byUuid` is the folder of links named by UUID.
std::optional<DriveIdentity> identifyDrive(FileSystem& fs, const std::filesystem::path& path, const MountTable& mounts,
                                           const std::filesystem::path& byUuid = "/dev/disk/by-uuid");

// The drive a mount entry names, without looking into the mount: its UUID is looked up by its
// device. `within` is left empty.
DriveIdentity identifyMount(FileSystem& fs, const MountEntry& entry,
                            const std::filesystem::path& byUuid = "/dev/disk/by-uuid");

// The drive holding a job's copy folder `target` (which must exist), with `within` naming the job's
// destination below the mount point: what a job remembers after a run.
std::optional<DriveIdentity> identifyCopyDrive(FileSystem& fs, const std::filesystem::path& target,
                                               const MountTable& mounts);

// Whether `now` is the drive `recorded` names: the same UUID where both have one; otherwise the same
// source and type, and for sources that name no place of their own (tmpfs, gvfs's one FUSE mount)
// the same mount point (gvfs: the same share below it).
bool sameDrive(const DriveIdentity& recorded, const DriveIdentity& now);

}  // namespace vek
