// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "core/fs/FileSystem.h"
#include "core/job/BackupJob.h"
#include "core/leaveout/LeaveOut.h"
#include "core/mirror/Mirror.h"
#include "core/mirror/TrashOwner.h"

namespace vek {

// What a job's copy folder already holds that `rules` leave out (copies made before a pattern was
// added), each item once, a folder with all in it, in walk order. The copy's own entries (the
// marker, the older versions, temporary files, a drive's trash folders) never are among them, nor
// what a cache tag leaves out. Empty when the copy cannot be opened, when its marker does not say it
// is this job's alone (what else it holds is not ours to offer), or when `isCancelled` says so.
// `owner`'s drive Trash folder is the copy's own as well.
std::vector<Mirror::Extra> leftOutInCopy(FileSystem& fs, const BackupJob& job, const LeaveOut& rules,
                                         const TrashOwner& owner, const std::function<bool()>& isCancelled = {});

// Moves each of `items` (below the copy folder at `copy`) to `owner`'s Trash on its file system;
// answers how many stayed in the copy (nothing is ever deleted outright), all of them when the copy
// cannot be opened.
std::size_t trashLeftOut(FileSystem& fs, const std::filesystem::path& copy, const std::vector<Mirror::Extra>& items,
                         const TrashOwner& owner);

}  // namespace vek
