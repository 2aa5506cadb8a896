// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fs/DirectoryListing.h"
#include "core/fs/FileSystem.h"
#include "core/job/BackupReport.h"
#include "core/leaveout/LeaveOut.h"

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
    // May be called from several threads at once.
    template <class Decided>
    void decide(int folderFd, std::string_view folderPath, const DirectoryListing& listing, Decided decided) const;

    // Drops from the listing what is left out, counting each dropped entry.
    void apply(int folderFd, std::string_view folderPath, DirectoryListing& listing) {
        count(drop(folderFd, folderPath, listing));
    }
    // Drops from the listing what is left out and answers how many, without counting them; may be
    // called from several threads at once, for a listing that is counted once used.
    std::size_t drop(int folderFd, std::string_view folderPath, DirectoryListing& listing) const;
    void count(std::size_t dropped) { leftOut_ += static_cast<std::int64_t>(dropped); }
    std::int64_t leftOut() const { return leftOut_; }

    // Keeps, from now on, the paths of up to `limit` dropped entries with what dropped each, and
    // what the top folder's listing held. Costs nothing while nothing is dropped.
    void keepItems(std::size_t limit) { keepLimit_ = limit; }
    // The kept entries by path, each once (a folder listed ahead may be listed again), the pattern
    // as written, empty for a cache tag.
    std::vector<LeftOutItem> items() const;
    // The entries of the top folder and how many of them were dropped, once it was listed.
    std::size_t topEntries() const;
    std::size_t topLeftOut() const;
    // A file the walk found past the size limit: counted, and kept like a dropped entry.
    void leaveOutTooLarge(std::string_view path);

private:
    bool isFolder(int folderFd, const DirectoryListing& listing, std::size_t i) const;
    bool taggedAsCache(int folderFd, const DirectoryListing& listing) const;

    void keep(std::string_view folderPath, const DirectoryListing& listing,
              const std::vector<std::pair<std::size_t, std::size_t>>& dropped) const;

    FileSystem& fs_;
    const LeaveOut& rules_;
    std::int64_t leftOut_ = 0;
    std::size_t keepLimit_ = 0;
    // Filled from the threads that list ahead, under the lock.
    mutable std::mutex kept_;
    mutable std::vector<LeftOutItem> items_;
    mutable std::size_t topEntries_ = 0;
    mutable std::size_t topLeftOut_ = 0;
};

template <class Decided>
void LeaveOutFilter::decide(int folderFd, std::string_view folderPath, const DirectoryListing& listing,
                            Decided decided) const {
    if (taggedAsCache(folderFd, listing)) {
        for (std::size_t i = 0; i < listing.size(); ++i)
            if (listing.name(i) != cacheTagName) decided(i, cache);
        return;
    }
    if (rules_.empty()) return;
    std::string path;  // one buffer for every entry's path
    for (std::size_t i = 0; i < listing.size(); ++i) {
        path.assign(folderPath);
        if (!path.empty()) path += '/';
        path += listing.name(i);
        bool folder = listing.type(i) == DT_DIR;
        // Only a folder-only pattern needs to know a kind the listing did not give.
        if (listing.type(i) == DT_UNKNOWN && rules_.mayMatchFolder(path)) folder = isFolder(folderFd, listing, i);
        if (const std::size_t pattern = rules_.match(path, folder); pattern != LeaveOut::npos) decided(i, pattern);
    }
}

}  // namespace vek
