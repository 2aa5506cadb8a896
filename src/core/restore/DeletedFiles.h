// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/fs/FileSystem.h"
#include "core/restore/CopyCatalog.h"

namespace vek {

// The files below `relativeFolder` that the copy, or its older versions, hold and the source folder
// no longer has: what "Deleted files only" lists. A folder gone from the source is gone with every
// file it held. A name the source now gives to another kind of item (a folder where a file was) is
// no deleted file. Paths as CopyCatalog gives them, in no order, at most `limit`; stops early when
// cancelled. Reads only. It may block on a slow drive: never call it on the interface thread.
std::vector<SearchHit> deletedFiles(const CopyCatalog& catalog, FileSystem& fs, const std::filesystem::path& source,
                                    std::string_view relativeFolder, std::size_t limit,
                                    const CopyCatalog::IsCancelled& isCancelled = {});

}  // namespace vek
