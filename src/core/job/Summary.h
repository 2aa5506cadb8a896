// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/job/BackupReport.h"

namespace vek {

// The counts a run's one-line result is made of, from its report or from the history that keeps
// them, so that the line can be written again in another language.
struct SummaryCounts {
    std::int64_t scanned = 0;
    std::int64_t copied = 0;
    std::int64_t copiedBytes = 0;
    std::int64_t removed = 0;
    std::int64_t movedExtras = 0;  // of the removed, those moved among the older versions
    std::int64_t failed = 0;
    std::optional<MirrorSkip> mirrorSkip;
    std::int64_t keptNotTrashed = 0;
    std::int64_t keptNoTrash = 0;
};

// The one-line result of a run of these counts, in the language in effect.
std::string summaryLine(const SummaryCounts& counts);

}  // namespace vek
