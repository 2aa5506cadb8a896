// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/fs/RealFolder.h"

#include <fcntl.h>

namespace vek {

// Walks `relative` one part at a time, opening each from the descriptor of the folder before it,
// since refusing links in an open covers only a path's last part.
bool isRealFolderBelow(FileSystem& fs, const std::filesystem::path& root, const std::filesystem::path& relative) {
    if (relative.is_absolute()) return false;
    Fd at(fs, fs.openDirectory(AT_FDCWD, root.c_str(), true));
    for (const auto& part : relative) {
        if (!at.valid()) return false;
        if (part.empty() || part == ".") continue;
        if (part == "..") return false;
        at = Fd(fs, fs.openDirectory(at.get(), part.c_str(), false));
    }
    return at.valid();
}

}  // namespace vek
