// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/versions/RenameTimes.h"

#include "core/base/TimesClose.h"

namespace vek {

namespace {

// Two times this close count as the same time of a copy on any drive.
bool close(const struct timespec& a, const struct timespec& b) { return timesClose(a, b, 2'000'000'000); }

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
