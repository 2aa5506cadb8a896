// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/leaveout/SourceTally.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "core/base/ReservedNames.h"
#include "core/leaveout/LeaveOutFilter.h"
#include "core/walk/TreeWalker.h"

namespace vek {

// Counts the regular files of a source and adds up their sizes in one walk, with the leave-out
// filter thinning each folder's listing before its entries are visited. Every early return hands
// back the tally so far with complete still false.
SourceTally tallySource(FileSystem& fs, const std::filesystem::path& source, const LeaveOut& rules,
                        const std::function<bool()>& isCancelled) {
    SourceTally tally;
    Fd root(fs, fs.openDirectory(AT_FDCWD, source.c_str(), true));
    if (!root.valid()) return tally;
    const LeaveOutFilter filter(fs, rules);
    TreeWalker walk(fs, std::move(root));
    walk.filter([&](int folderFd, std::string_view folderPath, DirectoryListing& listing) {
        (void)filter.drop(folderFd, folderPath, listing);
    });
    if (walk.open() != 0) return tally;
    while (walk.next()) {
        if (isCancelled && isCancelled()) return tally;
        // The copy folder's own older versions, should the source hold a folder of that name, are
        // never copied.
        if (walk.depth() == 0 && reserved::isVersionsName(walk.name())) {
            // Without this only the folder's own entry would be passed over, and the files below
            // it, at depth 1 and more, would still be counted.
            walk.skipDescendants();
            continue;
        }
        if (walk.statResult() == 0 && S_ISREG(walk.attributes().st_mode) && !reserved::isExcludedName(walk.name())) {
            ++tally.files;
            tally.bytes += walk.attributes().st_size;
        }
    }
    // Reached once next() has no more to give; an entry whose attributes could not be read was
    // passed over without changing this.
    tally.complete = true;
    return tally;
}

}  // namespace vek
