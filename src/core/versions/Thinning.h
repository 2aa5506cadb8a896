// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "core/job/JobTime.h"

namespace vek {

// Run folders of older versions to merge: the later ones into the earliest of their period.
struct Merge {
    std::string into;               // the earliest run folder of the period, which stays
    std::vector<std::string> from;  // the later ones, oldest first, whose versions go into `into`
    friend bool operator==(const Merge&, const Merge&) = default;
};

// Which run folders (by name, any order; names that are not run folders are left out) to merge at
// `now`: those of the last 24 hours stay as they are, older ones become one per UTC day, and those
// older than 30 days one per ISO week (Monday to Sunday, UTC). Periods with one folder need nothing.
std::vector<Merge> thinning(const std::vector<std::string>& runFolders, TimePoint now);

}  // namespace vek
