// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/fs/CopyPath.h"

#include <cerrno>
#include <string>

#include "core/base/ReservedNames.h"

namespace vek {

// The empty path passes as the folder itself, but "/a", "a//b" and "a/" each hold an empty
// component and are refused.
bool plainRelativePath(std::string_view path) {
    if (path.empty()) return true;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view name = path.substr(start, end - start);
        if (name.empty() || name == "." || name == "..") return false;
        if (end == path.size()) return true;
        start = end + 1;
    }
}

// The versions name counts only as the first component, the excluded names at any depth:
// "a/.vekbackup-id/b" is the engine's own.
bool ownFilePath(std::string_view path) {
    const std::string_view first = path.substr(0, path.find('/'));
    if (reserved::isVersionsName(first)) return true;
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (reserved::isExcludedName(path.substr(start, end - start))) return true;
        start = end + 1;
    }
    return false;
}

int openFolderBelow(FileSystem& fs, int rootFd, std::string_view path) {
    if (!plainRelativePath(path)) return -EINVAL;
    // Opening "." gives a descriptor apart from rootFd, so an empty path also answers one the
    // caller can close while rootFd stays open.
    Fd current(fs, fs.openDirectory(rootFd, ".", false));
    std::size_t start = 0;
    while (current.valid() && start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string name(path.substr(start, end - start));
        start = end + 1;
        // The child is opened while its parent is still held; a failure ends the loop and is what
        // release() hands back.
        current = Fd(fs, fs.openDirectory(current.get(), name.c_str(), false));
    }
    return current.release();
}

}  // namespace vek
