// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/engine/LeaveOutFilter.h"

#include <sys/stat.h>

#include <vector>

#include "core/engine/CacheTag.h"

namespace vek {

// Removes left-out entries in two passes: apply() only marks them while decide() walks the listing
// by index, then drops them together, so no index shifts midway.
bool LeaveOutFilter::isFolder(int folderFd, const DirectoryListing& listing, std::size_t i) {
    struct stat st;
    return fs_.stat(folderFd, listing.cName(i), st) == 0 && S_ISDIR(st.st_mode);
}

bool LeaveOutFilter::taggedAsCache(int folderFd, const DirectoryListing& listing) {
    return holdsCacheTag(fs_, folderFd, listing);
}

void LeaveOutFilter::apply(int folderFd, std::string_view folderPath, DirectoryListing& listing) {
    std::vector<bool> drop;
    decide(folderFd, folderPath, listing, [&](std::size_t i, std::size_t) {
        // Allocated at the first entry left out; still empty afterwards means nothing to drop.
        if (drop.empty()) drop.resize(listing.size());
        drop[i] = true;
        ++leftOut_;
    });
    if (!drop.empty()) listing.dropIf([&](std::size_t i) { return drop[i]; });
}

}  // namespace vek
