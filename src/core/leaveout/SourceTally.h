// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/fs/FileSystem.h"
#include "core/leaveout/LeaveOut.h"

namespace vek {

// The regular files of a source a run would look at, and their sizes: what the job's patterns and
// cache tags leave out is not counted, nor walked, as in a run.
struct SourceTally {
    std::int64_t files = 0;
    std::int64_t bytes = 0;
    // False when the source could not be opened or the count was cancelled: the figures are partial.
    bool complete = false;
};

// Walks the source, asking `isCancelled` between entries. Meant for a thread of its own, beside a
// run: a home folder takes a while.
SourceTally tallySource(FileSystem& fs, const std::filesystem::path& source, const LeaveOut& rules,
                        const std::function<bool()>& isCancelled);

}  // namespace vek
