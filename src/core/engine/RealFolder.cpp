// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/engine/RealFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include "core/engine/Fd.h"

namespace vek {

// Opens `relative` one component at a time without following links, so a symbolic link anywhere
// below `root` gives false. `root` itself may be a link, and an empty `relative` only asks whether
// `root` opens.
bool isRealFolderBelow(const std::filesystem::path& root, const std::filesystem::path& relative) {
    if (relative.is_absolute()) return false;
    Fd at(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const auto& part : relative) {
        if (!at.valid()) return false;
        if (part.empty() || part == ".") continue;
        if (part == "..") return false;
        at = Fd(::openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return at.valid();
}

}  // namespace vek
