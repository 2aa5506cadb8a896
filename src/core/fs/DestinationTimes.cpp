// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/fs/DestinationTimes.h"

#include <array>

#include "core/base/ReservedNames.h"
#include "core/base/TimesClose.h"

namespace vek {

namespace {

constexpr long long kNs = 1'000'000'000;
// The steps drives keep times in, finest first; the last is FAT's.
constexpr std::array<long long, 7> kSteps = {1, 100, 1'000, 1'000'000, 10'000'000, kNs, 2 * kNs};
// Every drive keeps the times between these exactly to its step: FAT and exFAT count from 1980 to
// 2107 in local time, so a day is left at each end for any time zone.
constexpr long long kFirstSafe = 315'619'200;    // 1980-01-02 00:00 UTC
constexpr long long kLastSafe = 4'354'473'600;   // 2107-12-30 00:00 UTC
constexpr long long kProvisionalShift = 86'401;  // a day and a second: never within any step

bool inSafeRange(const struct timespec& t) { return t.tv_sec >= kFirstSafe && t.tv_sec <= kLastSafe; }

}  // namespace

DestinationTimes::~DestinationTimes() {
    // The marker's own times, as they were: nothing is left of the probing.
    if (probe_.valid()) (void)fs_.setTimes(probe_.get(), markerTimes_.st_atim, markerTimes_.st_mtim);
}

int DestinationTimes::probe() {
    if (probed_) return probe_.get();
    probed_ = true;
    // The run's own marker, there on every run by now: probing makes nothing a test or another
    // program could see appear in the folder.
    probe_ = Fd(fs_, fs_.openForReading(target_.get(), std::string(reserved::markerName).c_str()));
    if (probe_.valid() && fs_.stat(probe_.get(), "", markerTimes_) != 0) probe_ = Fd(fs_, -EIO);
    return probe_.get();
}

long long DestinationTimes::precision() {
    if (precision_ != 0) return precision_;
    precision_ = 2 * kNs;  // the window every drive fits in, when nothing better can be learned
    if (probe() < 0) return precision_;
    // An odd second and a fraction with every digit set: each drive's step shows in what it keeps.
    const struct timespec odd = {1'600'000'001, 123'456'789};
    struct stat st;
    if (fs_.setTimes(probe_.get(), odd, odd) != 0 || fs_.stat(probe_.get(), "", st) != 0) return precision_;
    const long long ds = static_cast<long long>(st.st_mtim.tv_sec) - odd.tv_sec;
    if (ds > 2 || ds < -2) return precision_;
    long long d = ds * kNs + (static_cast<long long>(st.st_mtim.tv_nsec) - odd.tv_nsec);
    if (d < 0) d = -d;
    for (long long step : kSteps)
        if (d < step) return precision_ = step;
    return precision_;
}

std::optional<struct timespec> DestinationTimes::held(const struct timespec& t) {
    const auto key = std::make_pair(static_cast<long long>(t.tv_sec), static_cast<long>(t.tv_nsec));
    if (auto found = held_.find(key); found != held_.end()) return found->second;
    std::optional<struct timespec> landed;
    struct stat st;
    if (probe() >= 0 && fs_.setTimes(probe_.get(), t, t) == 0 && fs_.stat(probe_.get(), "", st) == 0)
        landed = st.st_mtim;
    held_.emplace(key, landed);
    return landed;
}

bool DestinationTimes::same(const struct timespec& copy, const struct timespec& source) {
    if (timesClose(copy, source, precision())) return true;
    // A time the drive cannot hold lands as something else (FAT takes 1975 for 1980, 2446 for 2062):
    // a copy carrying just that is as up to date as the drive allows.
    if (inSafeRange(source)) return false;
    const std::optional<struct timespec> landed = held(source);
    return landed && timesClose(copy, *landed, precision());
}

struct timespec DestinationTimes::provisional(const struct timespec& source) {
    long long seconds = source.tv_sec;
    if (seconds < kFirstSafe) seconds = kFirstSafe;
    if (seconds > kLastSafe) seconds = kLastSafe;
    seconds += seconds - kProvisionalShift >= kFirstSafe ? -kProvisionalShift : kProvisionalShift;
    return {static_cast<time_t>(seconds), 0};
}

}  // namespace vek
