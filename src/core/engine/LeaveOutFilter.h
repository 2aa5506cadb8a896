// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/engine/DirectoryListing.h"
#include "core/engine/FileSystem.h"
#include "core/engine/LeaveOut.h"

namespace vek {

// Takes out of each listing of a walk what a job leaves out, before anything reads the entries'
// attributes: a left-out entry costs no more than its name, and a left-out folder is never opened.
class LeaveOutFilter {
public:
    // What leaves an entry out: the index of the pattern, or `cache` for a folder tagged as a cache.
    static constexpr std::size_t cache = LeaveOut::npos;

    LeaveOutFilter(FileSystem& fs, const LeaveOut& rules) : fs_(fs), rules_(rules) {}

    // Calls `decided(index, reason)` for each entry of the folder open at `folderFd` that is left
    // out; `folderPath` is the folder's path below the walk's root, empty for the root itself. The
    // listing is left as it is.
    template <class Decided>
    void decide(int folderFd, std::string_view folderPath, const DirectoryListing& listing, Decided decided);

    // Drops from the listing what is left out, counting each dropped entry.
    void apply(int folderFd, std::string_view folderPath, DirectoryListing& listing);
    std::int64_t leftOut() const { return leftOut_; }

private:
    bool isFolder(int folderFd, const DirectoryListing& listing, std::size_t i);
    bool taggedAsCache(int folderFd, const DirectoryListing& listing);

    FileSystem& fs_;
    const LeaveOut& rules_;
    std::string path_;  // one buffer for every entry's path
    std::int64_t leftOut_ = 0;
};

template <class Decided>
void LeaveOutFilter::decide(int folderFd, std::string_view folderPath, const DirectoryListing& listing,
                            Decided decided) {
    if (taggedAsCache(folderFd, listing)) {
        for (std::size_t i = 0; i < listing.size(); ++i)
            if (listing.name(i) != cacheTagName) decided(i, cache);
        return;
    }
    if (rules_.empty()) return;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        path_.assign(folderPath);
        if (!path_.empty()) path_ += '/';
        path_ += listing.name(i);
        bool folder = listing.type(i) == DT_DIR;
        // Only a folder-only pattern needs to know a kind the listing did not give.
        if (listing.type(i) == DT_UNKNOWN && rules_.mayMatchFolder(path_)) folder = isFolder(folderFd, listing, i);
        if (const std::size_t pattern = rules_.match(path_, folder); pattern != LeaveOut::npos) decided(i, pattern);
    }
}

}  // namespace vek
