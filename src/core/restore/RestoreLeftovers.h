// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>

#include "core/fs/FileSystem.h"

namespace vek {

// The folders a restore writes its temporary files in, kept in the user's data folder while it runs
// ("VekBackup/restoring/<id>", held under a lock), so that what a restore stopped from outside left
// (the program killed while a drive hung) is removed by the next restore or run: no backup copies
// those names, so nothing else ever would. Only names of the engine's temporary form are removed,
// only in the folders a restore named, never through a link.
class RestoreLeftovers {
public:
    // `dataHome` empty: nothing is kept.
    RestoreLeftovers(FileSystem& fs, std::filesystem::path dataHome);
    // The restore is over: its own temporary files are gone, and so is its entry.
    ~RestoreLeftovers();
    RestoreLeftovers(const RestoreLeftovers&) = delete;
    RestoreLeftovers& operator=(const RestoreLeftovers&) = delete;

    // Before the first temporary file in `folder` (with `tree`, in folders below it too).
    void writingIn(const std::filesystem::path& folder, bool tree);

    // Removes the temporary files of every restore that ended without finishing (its entry held by
    // no running restore), then their entries. Each look may block on a hung drive: off the GUI thread.
    static void clean(FileSystem& fs, const std::filesystem::path& dataHome);

private:
    static std::filesystem::path folderOf(const std::filesystem::path& dataHome);

    FileSystem& fs_;
    std::filesystem::path dataHome_;
    std::filesystem::path entry_;
    int fd_ = -1;
};

}  // namespace vek
