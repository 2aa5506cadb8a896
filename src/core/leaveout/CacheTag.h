// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/fs/DirectoryListing.h"
#include "core/fs/FileSystem.h"

namespace vek {

// Whether the folder open at `folderFd`, whose entries are `listing`, is tagged as a cache: it holds
// a regular file (never a link) named CACHEDIR.TAG whose first bytes are the signature. A folder
// without that name costs nothing but a look through its listing (sorted or not).
bool holdsCacheTag(FileSystem& fs, int folderFd, const DirectoryListing& listing);

}  // namespace vek
