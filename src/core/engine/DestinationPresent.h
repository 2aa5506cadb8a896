// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/engine/FileSystem.h"
#include "core/engine/MountTable.h"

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

}  // namespace vek
