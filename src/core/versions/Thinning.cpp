// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/versions/Thinning.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/versions/RunFolderName.h"

namespace vek {

// Plans merges from names and times alone and touches no folder. Runs are sorted by time, grouped
// by period, and each group of two or more becomes one merge.
std::vector<Merge> thinning(const std::vector<std::string>& runFolders, TimePoint now) {
    using namespace std::chrono;
    constexpr auto kDay = hours(24);
    constexpr auto kMonth = 30 * kDay;
    std::vector<std::pair<TimePoint, std::string>> runs;
    for (const auto& name : runFolders)
        if (auto time = parseRunFolderName(name)) runs.emplace_back(*time, name);
    std::sort(runs.begin(), runs.end());

    // A period is a day or a week counted from 1970-01-01 (a Thursday), kept apart by a tag.
    std::map<std::pair<int, long long>, std::vector<std::string>> periods;
    // Going oldest first leaves each period's earliest run at the front of its list.
    for (const auto& [time, name] : runs) {
        const auto age = now - time;
        // A run dated after `now` has a negative age and is left alone too.
        if (age < kDay) continue;
        const long long day = floor<days>(time.time_since_epoch()).count();
        // Adding 3 makes weeks start on Monday: day 3, a Sunday, gives 6 / 7 = 0 and day 4 gives 7
        // / 7 = 1. Subtracting 6 rounds down before 1970.
        if (age < kMonth)
            periods[{0, day}].push_back(name);
        else
            periods[{1, (day + 3 >= 0 ? (day + 3) / 7 : (day + 3 - 6) / 7)}].push_back(name);
    }
    std::vector<Merge> merges;
    for (auto& [period, names] : periods) {
        if (names.size() < 2) continue;
        Merge merge{names.front(), {}};
        merge.from.assign(names.begin() + 1, names.end());
        merges.push_back(std::move(merge));
    }
    // The map lists day periods before the older weeks; sorting by name restores time order.
    std::sort(merges.begin(), merges.end(), [](const Merge& a, const Merge& b) { return a.into < b.into; });
    return merges;
}

}  // namespace vek
