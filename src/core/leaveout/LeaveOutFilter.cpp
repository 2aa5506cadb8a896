// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/leaveout/LeaveOutFilter.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "core/leaveout/CacheTag.h"

namespace vek {

// Drops left-out entries from folder listings and keeps a bounded record of them. The header's
// decide() picks the entries for drop() and calls back here for the cache tag and, where a listing
// gave no type, for isFolder(), which takes a failed stat as "not a folder". Listing threads share
// the record under the lock but read keepLimit_ without it, so keepItems() belongs before they
// start.
bool LeaveOutFilter::isFolder(int folderFd, const DirectoryListing& listing, std::size_t i) const {
    struct stat st;
    return fs_.stat(folderFd, listing.cName(i), st) == 0 && S_ISDIR(st.st_mode);
}

bool LeaveOutFilter::taggedAsCache(int folderFd, const DirectoryListing& listing) const {
    return holdsCacheTag(fs_, folderFd, listing);
}

std::size_t LeaveOutFilter::drop(int folderFd, std::string_view folderPath, DirectoryListing& listing) const {
    std::vector<bool> dropped;
    std::vector<std::pair<std::size_t, std::size_t>> why;  // entry and reason, while items are kept
    std::size_t count = 0;
    decide(folderFd, folderPath, listing, [&](std::size_t i, std::size_t reason) {
        if (dropped.empty()) dropped.resize(listing.size());
        dropped[i] = true;
        ++count;
        if (keepLimit_ > 0) why.emplace_back(i, reason);
    });
    // Has to run before dropIf(), since the indexes in `why` refer to the full listing. The top
    // folder is passed on even when it loses nothing, so that its size is recorded.
    if (keepLimit_ > 0 && (count > 0 || folderPath.empty())) keep(folderPath, listing, why);
    if (count > 0) listing.dropIf([&](std::size_t i) { return dropped[i]; });
    return count;
}

void LeaveOutFilter::keep(std::string_view folderPath, const DirectoryListing& listing,
                          const std::vector<std::pair<std::size_t, std::size_t>>& dropped) const {
    std::lock_guard lock(kept_);
    if (folderPath.empty()) {
        topEntries_ = listing.size();
        topLeftOut_ = dropped.size();
    }
    for (const auto& [i, reason] : dropped) {
        // The limit spans all folders: with a limit of 100 and 98 items held, a folder that drops
        // 5 adds 2.
        if (items_.size() >= keepLimit_) break;
        std::string path(folderPath);
        if (!path.empty()) path += '/';
        path += listing.name(i);
        // `cache` is npos and no pattern's index, so it must be ruled out before text() is asked.
        items_.push_back({std::move(path), reason == cache ? std::string() : rules_.text(reason)});
    }
}

void LeaveOutFilter::leaveOutTooLarge(std::string_view path) {
    count(1);
    if (keepLimit_ == 0) return;
    std::lock_guard lock(kept_);
    if (items_.size() < keepLimit_) items_.push_back({std::string(path), {}, true});
}

std::vector<LeftOutItem> LeaveOutFilter::items() const {
    std::lock_guard lock(kept_);
    std::vector<LeftOutItem> sorted = items_;
    // unique() removes only neighbours, so the sort has to bring repeated paths together first.
    std::sort(sorted.begin(), sorted.end(), [](const LeftOutItem& a, const LeftOutItem& b) { return a.path < b.path; });
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    return sorted;
}

std::size_t LeaveOutFilter::topEntries() const {
    std::lock_guard lock(kept_);
    return topEntries_;
}

std::size_t LeaveOutFilter::topLeftOut() const {
    std::lock_guard lock(kept_);
    return topLeftOut_;
}

}  // namespace vek
