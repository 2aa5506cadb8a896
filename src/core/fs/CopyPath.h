// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>
#include <utility>

#include "core/fs/FileSystem.h"

namespace vek {

// Paths below a copy folder, as the run writes them and the restore takes them from the window: "/"
// between components, "" for the folder itself.

// Whether every component is a plain name: none empty, "." or "..", so that a path can never climb
// out of the folder it is taken in.
bool plainRelativePath(std::string_view path);
// Whether a path names one of the engine's own files in the copy folder or something inside one:
// the versions folder or its index, the marker, a temporary file. Never part of the copy itself.
bool ownFilePath(std::string_view path);
// The folder part and the last component: {"", "a"} for "a". Inline: the commit splits every copy's path.
inline std::pair<std::string_view, std::string_view> splitRelativePath(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {{}, path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}
// Opens the folder at `path` below `rootFd` one component at a time, never through a link; the
// descriptor is the caller's to close, or -errno.
int openFolderBelow(FileSystem& fs, int rootFd, std::string_view path);

}  // namespace vek
