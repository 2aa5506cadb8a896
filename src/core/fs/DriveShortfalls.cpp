// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/fs/DriveShortfalls.h"

#include <sys/stat.h>

#include <string>

#include "core/base/ReservedNames.h"
#include "core/fs/Fd.h"

namespace vek {

DriveShortfalls probeDriveShortfalls(FileSystem& fs, int targetFd) {
    DriveShortfalls found;
    Fd marker(fs, fs.openForReading(targetFd, std::string(reserved::markerName).c_str()));
    struct stat before;
    if (!marker.valid() || fs.stat(marker.get(), "", before) != 0) return found;
    const mode_t kept = before.st_mode & 07777;
    // A mode the drive would not give by itself: 0600 where it holds 0644, 0640 where it holds 0600.
    const mode_t probe = kept == 0600 ? 0640 : 0600;
    struct stat after;
    if (fs.setPermissions(marker.get(), probe) == 0 && fs.stat(marker.get(), "", after) == 0)
        found.modes = (after.st_mode & 07777) != probe;
    (void)fs.setPermissions(marker.get(), kept);
    // A time no drive is given by a write today: 2001, at a whole even second that every drive holds.
    const struct timespec old = {978'307'200, 0};
    if (fs.setTimes(marker.get(), old, old) == 0 && fs.stat(marker.get(), "", after) == 0) {
        const long long off = static_cast<long long>(after.st_mtim.tv_sec) - old.tv_sec;
        found.times = off > 86'400 || off < -86'400;
    }
    (void)fs.setTimes(marker.get(), before.st_atim, before.st_mtim);
    return found;
}

bool cachesWrites(const std::string& mountType) { return mountType == "fuse.rclone"; }

}  // namespace vek
