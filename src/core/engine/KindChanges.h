// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/engine/BackupReport.h"
#include "core/engine/FileSystem.h"
#include "core/engine/Trash.h"

namespace vek {

// A copy whose kind is no longer its source's (a file where the source now has a folder of that
// name, or the reverse) would make the entry fail at every run. The old copy goes to the Trash,
// counted as a removal whatever the job's mirroring, since the source no longer has it in that form,
// and the entry as it is now is copied in its place.
class KindChanges {
public:
    // `rootFd` (not owned) is the copy folder, open at `rootPath`.
    KindChanges(FileSystem& fs, int rootFd, std::filesystem::path rootPath, BackupReport& report)
        : fs_(fs), rootFd_(rootFd), rootPath_(std::move(rootPath)), report_(report) {}

    // Moves the copy's item `name` in `dirfd`, at `relative` below the copy folder, to the Trash.
    // True when it went; otherwise it stays, counted as kept.
    bool moveAside(int dirfd, const char* name, std::string_view relative);

private:
    // The files in the item, as the mirror counts them: a folder without any counts as one.
    std::int64_t files(int dirfd, const char* name);

    FileSystem& fs_;
    int rootFd_;
    std::filesystem::path rootPath_;
    BackupReport& report_;
    std::optional<Trash> trash_;  // made on first use
};

}  // namespace vek
