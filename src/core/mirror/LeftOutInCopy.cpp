// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/mirror/LeftOutInCopy.h"

#include <fcntl.h>

#include <string>

#include "core/base/ReservedNames.h"
#include "core/job/TargetMarker.h"
#include "core/leaveout/LeaveOutFilter.h"
#include "core/mirror/Trash.h"
#include "core/walk/TreeWalker.h"

namespace vek {

// Finds what the rules leave out of an existing copy, and moves such items to the Trash. The
// finding happens in the walk's filter callback, once per folder listing: the copy's own entries
// are hidden first, then what a pattern matches is recorded and dropped. The moving takes that
// list and works from the copy folder opened anew.
std::vector<Mirror::Extra> leftOutInCopy(FileSystem& fs, const BackupJob& job, const LeaveOut& rules,
                                         const TrashOwner& owner, const std::function<bool()>& isCancelled) {
    std::vector<Mirror::Extra> items;
    if (rules.empty()) return items;
    Fd root(fs, fs.openDirectory(AT_FDCWD, job.target().c_str(), false));
    if (!root.valid()) return items;
    const auto marker = TargetMarker::contentsOfAt(fs, root.get());
    if (!marker || marker->jobID != job.id || marker->shared) return items;
    const std::string driveTrash = ".Trash-" + std::to_string(owner.uid);
    std::vector<std::string> found;
    LeaveOutFilter filter(fs, rules);
    TreeWalker walk(fs, std::move(root), {}, TreeWalker::Attributes::onDemand);
    walk.filter([&](int folderFd, std::string_view folderPath, DirectoryListing& listing) {
        // Ours, not the source's: never offered, never looked into.
        listing.dropIf([&](std::size_t i) {
            const std::string_view name = listing.name(i);
            if (reserved::isExcludedName(name)) return true;
            return folderPath.empty() && (reserved::isVersionsName(name) || name == ".Trash" || name == driveTrash);
        });
        // Flags are set by index and acted on after decide returns, since dropping at once would
        // shift the indexes still to come. With nothing left out, the vector stays empty.
        std::vector<bool> dropped;
        filter.decide(folderFd, folderPath, listing, [&](std::size_t i, std::size_t why) {
            if (dropped.empty()) dropped.resize(listing.size());
            dropped[i] = true;
            if (why == LeaveOutFilter::cache) return;
            std::string path(folderPath);
            // In folder photos, raw becomes photos/raw; at the root it stays raw, as a leading
            // slash would make the path absolute.
            if (!path.empty()) path += '/';
            path += listing.name(i);
            found.push_back(std::move(path));
        });
        // A dropped folder is not walked into, so its contents never become items of their own.
        if (!dropped.empty()) listing.dropIf([&](std::size_t i) { return dropped[i]; });
    });
    if (walk.open() != 0) return items;
    // Stepping only drives the filter above, which fills found; a cancel returns nothing rather
    // than a partial list.
    while (walk.next())
        if (isCancelled && isCancelled()) return {};
    for (auto& path : found) items.push_back({std::filesystem::path(std::move(path)), 1});
    return items;
}

std::size_t trashLeftOut(FileSystem& fs, const std::filesystem::path& copy, const std::vector<Mirror::Extra>& items,
                         const TrashOwner& owner) {
    // Opened without following a link, and each item from it: a link planted since the walk can
    // make a move fail, never send it elsewhere.
    Fd root(fs, fs.openDirectory(AT_FDCWD, copy.c_str(), false));
    if (!root.valid()) return items.size();
    Trash bin(fs, root.get(), copy, owner.dataHome, owner.uid);
    std::size_t kept = 0;
    // An item whose file system has no Trash counts as kept, just like one whose move failed.
    for (const auto& item : items)
        if (bin.move(item.relative) != Trash::Outcome::moved) ++kept;
    return kept;
}

}  // namespace vek
