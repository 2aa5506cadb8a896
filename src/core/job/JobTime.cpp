// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/job/JobTime.h"

#include <cmath>
#include <cstdint>

namespace vek {

namespace {
// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr std::int64_t kReferenceEpoch = 978307200;
}  // namespace

double secondsSinceReference(TimePoint t) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    std::int64_t whole = ns / 1'000'000'000 - kReferenceEpoch;
    std::int64_t frac = ns % 1'000'000'000;
    return static_cast<double>(whole) + static_cast<double>(frac) / 1e9;
}

std::optional<TimePoint> fromSecondsSinceReference(double seconds) {
    // Half the clock's span on either side of 1970 (about 1824 to 2116), so that the difference of
    // two such times, as in the elapsed time since a run, is still a duration the clock can hold. The
    // test is written so that it fails for NaN too, before any conversion to an integer.
    constexpr auto kLimit = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count() / 2;
    const double sinceEpoch = seconds + static_cast<double>(kReferenceEpoch);
    if (!(sinceEpoch >= -static_cast<double>(kLimit) && sinceEpoch <= static_cast<double>(kLimit))) return std::nullopt;
    double whole = std::floor(seconds);
    auto ns = static_cast<std::int64_t>(std::llround((seconds - whole) * 1e9));
    auto sinceEpochTime =
        std::chrono::seconds(static_cast<std::int64_t>(whole) + kReferenceEpoch) + std::chrono::nanoseconds(ns);
    return TimePoint(std::chrono::duration_cast<Clock::duration>(sinceEpochTime));
}

}  // namespace vek
