// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/WalkAhead.h"

#include "core/base/ReservedNames.h"

namespace vek {

void filterAndReadAhead(TreeWalker& walk, LeaveOutFilter& filter, FolderReadAhead* readAhead,
                        std::function<int()> copyFolder) {
    walk.filter([&filter](int folderFd, std::string_view folderPath, DirectoryListing& listing) {
        filter.apply(folderFd, folderPath, listing);
    });
    if (!readAhead) return;
    // What the filter drops from a folder listed ahead counts once the walk takes that listing.
    readAhead->listFoldersAhead(
        [&filter](int folderFd, std::string_view folderPath, DirectoryListing& listing) {
            return filter.drop(folderFd, folderPath, listing);
        },
        // Neither walk enters a folder of the versions' name at the top: in the copy it holds the
        // older versions, which a run that changes nothing never looks into.
        [](std::string_view folderPath, std::string_view name) {
            return !folderPath.empty() || !reserved::isVersionsName(name);
        });
    walk.readAhead([&walk, readAhead, copyFolder](int folderFd, const DirectoryListing& listing) {
        return readAhead->start(folderFd, copyFolder(), listing, walk.relativePath());
    });
    walk.listedAhead([&filter, readAhead, copyFolder](ReadAheadFolder& parent, std::size_t index, int folderFd,
                                                      DirectoryListing& listing) -> std::shared_ptr<ReadAheadFolder> {
        auto batch = readAhead->take(parent, index, folderFd, copyFolder(), listing);
        if (batch) filter.count(batch->leftOut());
        return batch;
    });
}

}  // namespace vek
