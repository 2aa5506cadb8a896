// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace vek {

// The user whose Trash takes what a run moves out of the copy: the home Trash lies in their data
// folder (the one the job list is kept in), a drive's Trash folders are named by their uid. Made
// once where the engine is built and handed down to whatever trashes, so that nothing below reads
// the environment on its own.
struct TrashOwner {
    std::filesystem::path dataHome;
    uid_t uid = 0;

    // The user this process runs as: $XDG_DATA_HOME (else ~/.local/share) and the real uid.
    static TrashOwner ofThisProcess();
    // The same user with `dataHome` as the data folder, unless it is empty (a test's, or a window's
    // that was given one).
    static TrashOwner ofThisProcess(const std::filesystem::path& dataHome);
};

}  // namespace vek
