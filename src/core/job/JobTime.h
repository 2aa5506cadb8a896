// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <optional>

namespace vek {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

// Seconds since 2001-01-01 00:00:00 UTC, the form the job list stores.
double secondsSinceReference(TimePoint t);
// None for a value outside the years the program can compute with (about 1824 to 2116).
std::optional<TimePoint> fromSecondsSinceReference(double seconds);

}  // namespace vek
