// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/engine/LeaveOutFilter.h"

#include <sys/stat.h>

#include <vector>

#include "core/engine/CacheTag.h"

namespace vek {

bool LeaveOutFilter::isFolder(int folderFd, const DirectoryListing& listing, std::size_t i) const {
    struct stat st;
    // An entry whose attributes cannot be read counts as no folder.
    return fs_.stat(folderFd, listing.cName(i), st) == 0 && S_ISDIR(st.st_mode);
}

bool LeaveOutFilter::taggedAsCache(int folderFd, const DirectoryListing& listing) const {
    return holdsCacheTag(fs_, folderFd, listing);
}

std::size_t LeaveOutFilter::drop(int folderFd, std::string_view folderPath, DirectoryListing& listing) const {
    std::vector<bool> dropped;
    std::size_t count = 0;
    // Indexes are only marked here, and the listing is changed after decide returns, because
    // decide walks it by index.
    decide(folderFd, folderPath, listing, [&](std::size_t i, std::size_t) {
        // Sized at the first dropped entry, so a folder that keeps everything needs no marks.
        if (dropped.empty()) dropped.resize(listing.size());
        dropped[i] = true;
        ++count;
    });
    if (count > 0) listing.dropIf([&](std::size_t i) { return dropped[i]; });
    return count;
}

}  // namespace vek
