// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/update/Available.h"
#include "core/update/Feed.h"

namespace vek {

enum class FeedVerdict {
    noVersionInfo,    // no entry for the application, or an entry without versions
    upToDate,         // the running build is the newest or newer
    updateAvailable,  // `available` holds the newest build
};

struct FeedEvaluation {
    FeedVerdict verdict = FeedVerdict::noVersionInfo;
    std::optional<Available> available;
};

// Looks at the first entry whose id equals `appID` exactly, picks its largest build (the first one
// listed among equals) and compares it with `currentBuild`. Release notes follow `languageCode`:
// "en" takes "notes_en" whenever the entry has it, even empty; every other case takes "notes".
FeedEvaluation evaluateFeed(const Feed& feed, std::string_view appID, std::int64_t currentBuild,
                            std::string_view languageCode);

}  // namespace vek
