// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>

#include "core/fs/FileSystem.h"

namespace vek {

// Whether `relative` names a folder below `root` reached through folders only: `root` itself may
// be a link (a source folder may be one), but no link on the way below it is followed, so a link
// planted in the source cannot make the file manager open somewhere else. An empty `relative` asks
// about `root`. It may block on a slow drive: never call it on the interface thread.
bool isRealFolderBelow(FileSystem& fs, const std::filesystem::path& root, const std::filesystem::path& relative);

}  // namespace vek
