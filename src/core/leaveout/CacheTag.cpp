// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/leaveout/CacheTag.h"

#include "core/fs/Fd.h"
#include "core/leaveout/LeaveOut.h"

namespace vek {

bool holdsCacheTag(FileSystem& fs, int folderFd, const DirectoryListing& listing) {
    bool listed = false;
    for (std::size_t i = 0; i < listing.size() && !listed; ++i) listed = listing.name(i) == cacheTagName;
    if (!listed) return false;
    // Refuses a link and anything that is not a regular file.
    Fd tag(fs, fs.openForReading(folderFd, std::string(cacheTagName).c_str()));
    if (!tag.valid()) return false;
    char start[cacheTagSignature.size()];
    const long read = fs.readStart(tag.get(), start, sizeof start);
    return read == static_cast<long>(sizeof start) && std::string_view(start, sizeof start) == cacheTagSignature;
}

}  // namespace vek
