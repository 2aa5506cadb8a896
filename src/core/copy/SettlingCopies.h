// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/fs/FileSystem.h"
#include "core/fs/SameContent.h"
#include "core/job/JobTime.h"
#include "core/job/RunHooks.h"

namespace vek {

// A write in progress stamps the file's time when it starts, and never again however long it takes:
// a file changed this shortly before its copy began may still be being written behind a time that
// no longer moves, so its copy is not trusted as it stands.
inline constexpr long long kSettleSeconds = 5;

// Whether a file of these attributes has settled by `at` (the clock when its copy was decided on).
bool isSettledAt(const struct stat& st, TimePoint at);

// The copies of a run whose files had not settled when they were copied: each carries a provisional
// time a day from its file's (DestinationTimes::provisional), which nobody may see as the file's.
// Once the walk is done and the copies are in place, they are looked at again when their files have
// settled: a file still as it was copied, whose copy holds its content, gives the copy its real time.
// What cannot be told keeps the provisional time, and the next run looks again.
class SettlingCopies {
public:
    SettlingCopies(FileSystem& fs, const RunHooks::Now& now, const RunHooks::IsCancelled& isCancelled)
        : fs_(fs), now_(now), isCancelled_(isCancelled) {}

    // `before`: the file's attributes when its copy was made.
    void add(std::string relativePath, const struct stat& before) {
        copies_.push_back({std::move(relativePath), before});
    }
    // Waits until the last of the files has settled (a few seconds at most, less a cancelled run),
    // then gives each copy that can be trusted its file's times. `sourceFd` and `targetFd` (not owned)
    // are the source folder and the copy folder.
    void settle(int sourceFd, int targetFd);

private:
    struct Copy {
        std::string relativePath;
        struct stat before;
    };
    bool cancelled() const { return isCancelled_ && isCancelled_(); }
    // Whether the copy was given its time.
    bool settleOne(int sourceDir, int targetDir, const char* name, const struct stat& before);

    FileSystem& fs_;
    const RunHooks::Now& now_;
    const RunHooks::IsCancelled& isCancelled_;
    std::vector<Copy> copies_;
};

}  // namespace vek
