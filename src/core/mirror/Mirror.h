// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "core/fs/FileSystem.h"
#include "core/job/BackupJob.h"
#include "core/job/BackupReport.h"
#include "core/leaveout/LeaveOut.h"
#include "core/mirror/KeepingSet.h"
#include "core/mirror/TrashOwner.h"
#include "core/versions/Versions.h"

namespace vek {

// The mirror phase of a run: the items of the copy that the source no longer has go to the Trash,
// but only when none of the guards holds them back.
class Mirror {
public:
    // An item of the copy whose path is not in the keeping set: a file, or a folder with all in it.
    struct Extra {
        std::filesystem::path relative;  // below the copy folder
        std::int64_t files = 1;          // the files in it (a folder without any counts as one)
    };

    // `trashOwner`: whose Trash takes the extra items.
    Mirror(FileSystem& fs, TrashOwner trashOwner) : fs_(fs), trashOwner_(std::move(trashOwner)) {}

    // The guards, in order, then the moves. `scanErrors` and `keeping` come from the run's copy pass;
    // `owned` tells whether the copy folder is this job's alone. What `leaveOut` or a cache tag leaves
    // out is no concern of the mirror: never an extra item, never counted by the guards. With `versions`, an item that
    // no Trash can take goes among the older versions instead of staying in the copy.
    void apply(const BackupJob& job, int targetFd, bool owned, std::int64_t scanErrors, const KeepingSet& keeping,
               const LeaveOut& leaveOut, BackupReport& report, Versions* versions = nullptr) const;

    // The extra items of the copy folder open at `targetFd`, in walk order; an extra folder is one
    // item. Excluded names, what is left out, unreadable entries and, at the root of a drive, its trash
    // folders never are.
    std::vector<Extra> findExtras(int targetFd, const KeepingSet& keeping, const LeaveOut& leaveOut = {}) const;
    // Moves each item to the Trash of its file system, counting in `report` the files moved and those
    // that stayed. A failed item stays where it is: nothing is ever deleted outright. Each item's
    // folder is opened again from `targetFd` without following links, so a link planted in the copy
    // since it was walked can make a move fail, never redirect it. `targetPath` names the folder in
    // the Trash's records.
    void trash(const std::vector<Extra>& items, int targetFd, const std::filesystem::path& targetPath,
               BackupReport& report, Versions* versions = nullptr) const;

private:
    FileSystem& fs_;
    TrashOwner trashOwner_;
};

}  // namespace vek
