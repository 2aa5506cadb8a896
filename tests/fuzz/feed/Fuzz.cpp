// SPDX-License-Identifier: GPL-3.0-or-later
// The update feed decoder on any body, and the evaluation of every feed it accepts.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "core/update/Feed.h"
#include "core/update/FeedEvaluation.h"

// Decodes the input bytes and evaluates an accepted feed for four current builds in both
// languages, aborting when the verdict and the offer contradict each other. Input the decoder
// refuses ends the run early and normally.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto decoded = vek::decodeFeed(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!decoded) return 0;
    const vek::Feed* feed = &*decoded;
    for (std::int64_t current : {std::numeric_limits<std::int64_t>::min(), std::int64_t{0}, std::int64_t{7},
                                 std::numeric_limits<std::int64_t>::max()}) {
        for (const char* language : {"vi", "en"}) {
            const auto evaluation = vek::evaluateFeed(*feed, "vekbackup", current, language);
            const bool offered = evaluation.verdict == vek::FeedVerdict::updateAvailable;
            if (offered != evaluation.available.has_value()) std::abort();
            // The check before this one has shown that an offer is present. With the maximum as
            // current build, any offer at all aborts here.
            if (offered && evaluation.available->build <= current) std::abort();
        }
    }
    return 0;
}
