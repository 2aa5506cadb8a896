// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/fs/NameReadBack.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "core/fs/DriveNames.h"

namespace vek {

bool listedAsNamed(FileSystem& fs, int dirfd, const char* name) {
    if (!driveRefusesName(name)) return true;
    // A descriptor of its own: a listing moves the position of the one it reads, which others use.
    Fd folder(fs, fs.openDirectory(dirfd, ".", true));
    if (!folder.valid()) return true;
    std::vector<std::string> names;
    if (fs.listDirectory(folder.get(), names) != 0) return true;
    return std::find(names.begin(), names.end(), name) != names.end();
}

int confirmWrittenName(FileSystem& fs, int dirfd, const char* name) {
    if (listedAsNamed(fs, dirfd, name)) return 0;
    // By the name written, which the share still answers to.
    (void)fs.remove(dirfd, name);
    return -EINVAL;
}

}  // namespace vek
