// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/TimesClose.h"

namespace vek {

// Takes the seconds' difference, then adds the nanoseconds', testing the signed result strictly on
// both sides.
bool timesClose(const struct timespec& a, const struct timespec& b, long long window) {
    long long ds = 0;
    if (__builtin_sub_overflow(static_cast<long long>(a.tv_sec), static_cast<long long>(b.tv_sec), &ds)) return false;
    if (ds > 3 || ds < -3) return false;
    // 5 s 100 ns against 4 s 999'999'900 ns: 1'000'000'000 - 999'999'800 = 200.
    const long long d = ds * 1'000'000'000 + (static_cast<long long>(a.tv_nsec) - static_cast<long long>(b.tv_nsec));
    return d < window && d > -window;
}

}  // namespace vek
