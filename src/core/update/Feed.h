// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/Expected.h"

namespace vek {

// The update feed as published: for each application, the builds that exist.
struct Feed {
    struct Version {
        std::string version;
        std::int64_t build = 0;
        std::optional<std::vector<std::string>> notes;
        std::optional<std::vector<std::string>> notesEn;
    };
    struct App {
        std::string id;
        std::vector<Version> versions;
    };
    std::vector<App> apps;
};

// Why a feed could not be read. `where` locates the offending value ("apps[0].versions[2].build");
// it is empty when the body is not a JSON document at all.
struct FeedError {
    std::string where;
};

// Keys match exactly; unknown keys are ignored, null counts as absent for the optional ones. A
// missing required key or any value of the wrong JSON type refuses the whole feed; "build" must be
// a whole JSON number within the signed 64-bit range, however it is written (7, 7.0, 7e0), and not
// a string or a number with a fraction.
Expected<Feed, FeedError> decodeFeed(std::string_view body);

}  // namespace vek
