// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/job/FailedItem.h"

namespace vek {

// What one restore did.
struct RestoreReport {
    std::int64_t restored = 0;  // files written
    std::int64_t restoredBytes = 0;
    std::int64_t unchanged = 0;  // files already there as the version had them: left alone
    std::int64_t trashed = 0;    // items moved to the Trash to make way
    std::vector<FailedItem> failed;
    std::filesystem::path written;  // the file or folder the restore wrote, or the folder it wrote into
    bool cancelled = false;

    // One line in the language in effect, like a run's.
    std::string summary() const;
};

}  // namespace vek
