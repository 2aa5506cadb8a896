// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/engine/RenameTimes.h"

namespace vek {

namespace {

// Whether two times are closer than the two seconds within which the copy's time counts as the same.
bool close(const struct timespec& a, const struct timespec& b) {
    const long long ds = static_cast<long long>(a.tv_sec) - static_cast<long long>(b.tv_sec);
    if (ds > 3 || ds < -3) return false;
    const long long d = ds * 1'000'000'000 + (static_cast<long long>(a.tv_nsec) - b.tv_nsec);
    return d < 2'000'000'000 && d > -2'000'000'000;
}

}  // namespace

void RenameTimes::afterRename(FileSystem& fs, int dirfd, const char* name, const struct stat& source) {
    if (drive_ == Drive::keepsTimes) return;
    if (drive_ == Drive::unknown) {
        struct stat landed;
        if (fs.stat(dirfd, name, landed) != 0) return;
        if (close(landed.st_mtim, source.st_mtim)) {
            // The rename changed the file's status time to its own moment; a copy whose time is far
            // from that moment and still kept it proves the drive keeps times. Otherwise ask again.
            if (!close(landed.st_ctim, source.st_mtim)) drive_ = Drive::keepsTimes;
            return;
        }
        drive_ = Drive::resetsTimes;
    }
    Fd file(fs, fs.openForReading(dirfd, name));
    if (file.valid()) (void)fs.setTimes(file.get(), source.st_atim, source.st_mtim);
}

}  // namespace vek
