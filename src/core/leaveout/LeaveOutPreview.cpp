// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/leaveout/LeaveOutPreview.h"

#include <fcntl.h>

#include "core/leaveout/LeaveOutFilter.h"
#include "core/walk/TreeWalker.h"

namespace vek {

namespace {

// Walks a source and, unlike a run, goes into left-out folders too, adding each file found there
// to the row of what left it out. The walker hands each listing to a callback that stores one
// decision per entry by depth, and the loop looks its entries up there. kKept marks an entry
// nothing leaves out; it is npos - 1 because npos already stands for a cache tag.
constexpr std::size_t kKept = LeaveOut::npos - 1;

}  // namespace

LeaveOutPreview previewLeaveOut(FileSystem& fs, const std::filesystem::path& source, const LeaveOut& rules,
                                const std::function<bool()>& isCancelled, std::size_t examplesPerRow) {
    LeaveOutPreview preview;
    preview.patterns.resize(rules.size());
    Fd root(fs, fs.openDirectory(AT_FDCWD, source.c_str(), true));
    if (!root.valid()) return preview;
    LeaveOutFilter filter(fs, rules);
    // What leaves out each entry of the folders from the root down to the one being walked: the
    // same decisions a run makes, but the walk goes on into what is left out, to count it.
    std::vector<std::vector<std::size_t>> decisions;
    TreeWalker walk(fs, std::move(root));
    walk.filter([&](int folderFd, std::string_view folderPath, DirectoryListing& listing) {
        // Gives the depth of the folder's entries, to agree with walk.depth(): "" is 0, "a" is 1,
        // "a/b" is 2.
        std::size_t depth = folderPath.empty() ? 0 : 1;
        for (char c : folderPath) depth += c == '/';
        if (decisions.size() <= depth) decisions.resize(depth + 1);
        // Replaces what an earlier folder at this depth left behind. Nothing is dropped from the
        // listing, so its indexes stay those indexInFolder() gives.
        decisions[depth].assign(listing.size(), kKept);
        if (depth == 0) preview.top = topLeftOut(filter, folderFd, listing);
        filter.decide(folderFd, folderPath, listing,
                      [&](std::size_t i, std::size_t why) { decisions[depth][i] = why; });
    });
    if (walk.open() != 0) return preview;
    LeaveOutPreview::Row* within = nullptr;  // the row of the left-out folder the walk is inside
    std::size_t withinDepth = 0;
    while (walk.next()) {
        if (isCancelled && isCancelled()) return preview;
        const std::size_t depth = walk.depth();
        // For a left-out folder at depth 1, entries at depth 2 and below stay in its row; the next
        // one at depth 1 or 0 ends it and is decided on its own.
        if (within && depth <= withinDepth) within = nullptr;
        LeaveOutPreview::Row* row = within;
        if (!row) {
            const std::size_t why = decisions[depth][walk.indexInFolder()];
            if (why == kKept) {
                if (walk.statResult() == 0 && S_ISREG(walk.attributes().st_mode) &&
                    rules.tooLarge(walk.attributes().st_size)) {
                    LeaveOutPreview::Row& large = preview.largerFiles;
                    if (large.examples.size() < examplesPerRow) large.examples.emplace_back(walk.relativePath());
                    ++large.files;
                    large.bytes += walk.attributes().st_size;
                }
                continue;
            }
            row = why == LeaveOutFilter::cache ? &preview.cacheFolders : &preview.patterns[why];
            // Only the entry that was itself decided becomes an example; what lies inside a
            // left-out folder adds to the counts alone.
            if (row->examples.size() < examplesPerRow)
                row->examples.push_back(std::string(walk.relativePath()) + (walk.isDirectory() ? "/" : ""));
            if (walk.isDirectory()) {
                within = row;
                withinDepth = depth;
            }
        }
        // A left-out folder adds no file itself, and an entry whose stat failed is not counted,
        // though it may be an example.
        if (walk.statResult() == 0 && S_ISREG(walk.attributes().st_mode)) {
            ++row->files;
            row->bytes += walk.attributes().st_size;
        }
    }
    preview.complete = true;
    return preview;
}

}  // namespace vek
