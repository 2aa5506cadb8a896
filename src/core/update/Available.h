// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vek {

// The update on offer: the newest published build of this application and its release notes in
// the language that was in effect when the feed was read.
struct Available {
    std::string version;  // for display only; never compared
    std::int64_t build = 0;
    std::vector<std::string> notes;

    friend bool operator==(const Available&, const Available&) = default;
};

}  // namespace vek
