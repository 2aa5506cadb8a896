// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "core/fs/FileSystem.h"
#include "core/job/BackupReport.h"
#include "core/mirror/Trash.h"
#include "core/mirror/TrashOwner.h"
#include "core/versions/Versions.h"

namespace vek {

// A copy whose kind is no longer its source's (a file where the source now has a folder of that
// name, or the reverse) would make the entry fail at every run. The old copy makes way, and the
// entry as it is now is copied in its place. Where the job keeps older versions, the old copy goes
// into this run's, as a replaced file does: the files in it that never changed stay at every restore
// point. Otherwise it goes to the Trash, counted as a removal; where no Trash can be used, among the
// older versions all the same, where the mirror keeps what it cannot trash. A copy folder that also
// holds other data (the marker says it is shared) gives nothing away: the entry is not copied.
class KindChanges {
public:
    // `rootFd` (not owned) is the copy folder, open at `rootPath`; `owned`: the job's marker says the
    // folder is the job's alone. `trashOwner`: whose Trash takes an old copy that goes to the Trash.
    KindChanges(FileSystem& fs, int rootFd, std::filesystem::path rootPath, BackupReport& report, bool owned,
                Versions& versions, bool keepVersions, TrashOwner trashOwner)
        : fs_(fs),
          rootFd_(rootFd),
          rootPath_(std::move(rootPath)),
          report_(report),
          owned_(owned),
          versions_(versions),
          keepVersions_(keepVersions),
          trashOwner_(std::move(trashOwner)) {}

    // Moves the copy's item `name` in `dirfd`, at `relative` below the copy folder, out of the way.
    // True when it went; otherwise it stays and the entry is listed as not copied, with the reason.
    bool moveAside(int dirfd, const char* name, std::string_view relative);

private:
    struct Size {
        std::int64_t files = 0;  // as the mirror counts them: a folder without any counts as one
        std::int64_t bytes = 0;
    };
    Size measure(int dirfd, const char* name);

    FileSystem& fs_;
    int rootFd_;
    std::filesystem::path rootPath_;
    BackupReport& report_;
    bool owned_;
    Versions& versions_;
    bool keepVersions_;
    TrashOwner trashOwner_;
    std::optional<Trash> trash_;  // made on first use
};

}  // namespace vek
