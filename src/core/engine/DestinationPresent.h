// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>

#include "core/engine/MountTable.h"

namespace vek {

// Whether `path` lies at or below a mount point of the static table that is not mounted now: then it
// names the empty folder a drive listed in fstab leaves behind, and writing there would fill the
// system disk instead of the drive. The path is taken as written and with its links resolved; the
// root "/" never counts.
bool underAbsentMountPoint(const std::filesystem::path& path, const MountTable& mounts);

// A destination is present when something exists at its path (links followed) and the path is not
// under a mount point whose drive is absent. The pre-run checks, the due check and the job cards
// all ask this.
bool destinationPresent(const std::filesystem::path& path, const MountTable& mounts);

}  // namespace vek
