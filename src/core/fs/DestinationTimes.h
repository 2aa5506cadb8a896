// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

#include <map>
#include <optional>
#include <utility>

#include "core/fs/FileSystem.h"

namespace vek {

// How finely the copy's drive keeps modification times, and which times it cannot hold at all,
// learned on the copy folder's marker: FAT keeps two seconds, exfat-fuse whole seconds, NTFS 100 ns,
// ext4 every nanosecond, and FAT and exFAT nothing before 1980 or after 2107. A copy's time is
// compared with the source's exactly to that precision, so two saves a second apart are two changes
// on ext4, and a file dated 1970 is copied to FAT once, not on every run.
class DestinationTimes {
public:
    // `target` is the copy folder, whose marker is probed when first needed.
    DestinationTimes(FileSystem& fs, Fd target) : fs_(fs), target_(std::move(target)) {}
    ~DestinationTimes();
    DestinationTimes(const DestinationTimes&) = delete;
    DestinationTimes& operator=(const DestinationTimes&) = delete;

    // Whether a copy dated `copy` carries the source's time `source`, as far as the drive keeps it.
    bool same(const struct timespec& copy, const struct timespec& source);

    // The finest step of time the drive keeps, in nanoseconds; two seconds when it cannot be probed.
    long long precision();

    // A time every drive keeps as it is, a day from `source` (and from what any drive makes of it):
    // a copy whose content is not yet known to be whole carries it, and the next run copies it again.
    static struct timespec provisional(const struct timespec& source);

private:
    // What the drive makes of `t`, read back from the probe; none when the probe cannot tell.
    std::optional<struct timespec> held(const struct timespec& t);
    // The marker's descriptor, or -errno when it cannot be had.
    int probe();

    FileSystem& fs_;
    Fd target_;
    bool probed_ = false;
    Fd probe_;  // the marker, opened on first use
    struct stat markerTimes_ {};
    long long precision_ = 0;
    std::map<std::pair<long long, long>, std::optional<struct timespec>> held_;
};

}  // namespace vek
