// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ctime>

namespace vek {

// Whether two times are less than `window` nanoseconds apart (a window of 1: equal). Whole seconds
// are compared first, so that no time a file can carry overflows the sum of seconds and nanoseconds;
// the window is at most two seconds.
bool timesClose(const struct timespec& a, const struct timespec& b, long long window);

}  // namespace vek
