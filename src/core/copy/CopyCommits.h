// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <optional>

#include "core/copy/BackgroundCommit.h"
#include "core/copy/CopyTimesRecord.h"
#include "core/copy/PendingCopies.h"
#include "core/job/BackupReport.h"

namespace vek {

// The commits of what the walk's thread reported copied: made on that thread, or (with copy workers,
// for a full batch of new copies alone) on the background commit's thread beside the walk, whose
// outcome the walk's thread takes later as if the commit had been made where it started. Every member
// is called on the walk's thread.
class CopyCommits {
public:
    // `beside`: a full batch of new copies may be committed on a thread of its own. `timesRecord`: on
    // a drive that keeps no times, the record that forgets a copy that never took its place.
    CopyCommits(PendingCopies& pending, BackupReport& report, CopyTimesRecord* timesRecord, bool beside)
        : pending_(pending), report_(report), timesRecord_(timesRecord) {
        if (beside) background_.emplace(pending_);
    }

    // After each copy reported: takes in a commit beside the walk that has ended, and starts the next
    // commit once the pending copies fill a batch.
    void afterCopy();
    // Puts what is pending in place once it is on the disk; 0, or the flush's -errno, which is kept.
    int commit();
    // Not 0 once the drive failed to flush: the run cannot go on.
    int flushError() const { return flushError_; }

private:
    void commitFull();
    void settleBackground(bool onlyIfEnded = false);
    FailedItem notPutInPlace(const PendingCopies::Copy& copy, int error);

    PendingCopies& pending_;
    BackupReport& report_;
    CopyTimesRecord* timesRecord_;
    std::optional<BackgroundCommit> background_;  // with the copy workers only
    std::size_t backgroundFailuresAt_ = 0;        // the report's failures when it started
    int flushError_ = 0;
};

}  // namespace vek
