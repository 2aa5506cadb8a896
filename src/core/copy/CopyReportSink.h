// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "core/copy/CaseTwins.h"
#include "core/copy/CopyTimesRecord.h"
#include "core/copy/FileCopy.h"
#include "core/copy/PendingCopies.h"
#include "core/copy/SettlingCopies.h"
#include "core/fs/FileSystem.h"
#include "core/job/BackupReport.h"
#include "core/job/RunCounters.h"
#include "core/job/RunHooks.h"
#include "core/versions/RenameTimes.h"

namespace vek {

// Where the outcome of each file's write goes, on the walk's thread and in the walk's order, so that
// the report and the progress are those of one thread: the report and its counts, the counters and
// progress, the copies waiting for their commit, those whose files were still changing, and the
// record of whole copies.
class CopyReportSink {
public:
    struct Parts {
        FileSystem& fs;
        BackupReport& report;
        RenameTimes& renameTimes;  // shared with the commits, which rename too
        PendingCopies& pending;
        SettlingCopies& settling;
        CaseTwins& twins;
        const RunHooks::Progress& progress;
        RunCounters* counters = nullptr;
        CopyTimesRecord* timesRecord = nullptr;  // on a drive that keeps no times only
    };
    explicit CopyReportSink(const Parts& parts) : parts_(parts) {}

    // Takes in a write's outcome (neither noRoom nor one still to be written again); true when the
    // file was copied, and waits for a commit.
    bool take(FileCopy& copy);

private:
    Parts parts_;
    std::int64_t written_ = 0;  // copies written so far, as progress tells them
};

}  // namespace vek
