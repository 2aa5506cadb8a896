// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/CopyReportSink.h"

#include "core/fs/DestinationTimes.h"
#include "core/fs/DriveNames.h"
#include "core/fs/ErrorText.h"
#include "core/lang/Translate.h"

namespace vek {

namespace {

// Only the access and modification times are set; every other field stays zero, so a reader of
// this struct can rely on nothing else in it.
struct stat provisionalStat(const struct timespec& provisional) {
    struct stat st {};
    st.st_atim = provisional;
    st.st_mtim = provisional;
    return st;
}

}  // namespace

bool CopyReportSink::take(FileCopy& copy) {
    using Outcome = FileCopy::Outcome;
    BackupReport& report = parts_.report;
    switch (copy.outcome) {
        // CopySteps::fileStep counted the file before its write, so the count is taken back: a
        // vanished file ends as neither copied nor failed.
        case Outcome::vanished: --report.scanned; return false;
        // Errors arrive as negative errno values, so the sign is turned for the text: -13 is
        // looked up as 13.
        case Outcome::failed: report.addFailure(copy.relativePath, errorText(-copy.error)); return false;
        case Outcome::failedName:
            report.addFailure(copy.relativePath, nameWriteErrorText(copy.relativePath, -copy.error));
            return false;
        case Outcome::changed:
            report.addFailure(copy.relativePath, L("File đã thay đổi trong lúc đang chép"));
            return false;
        case Outcome::notRun:
        case Outcome::noRoom: return false;  // neither is left once the walk's thread wrote it
        case Outcome::copied: break;
    }
    const struct timespec provisional = DestinationTimes::provisional(copy.before.st_mtim);
    // An empty temp means the copy already bears its final name. This test and the next must
    // precede the move of copy.temp below.
    if (copy.temp.empty())
        parts_.renameTimes.afterRename(parts_.fs, copy.targetDir, copy.name.c_str(), provisionalStat(provisional));
    // A copy under a temporary name is always queued, since its commit has yet to rename it; one
    // already in place is queued only if wanted.
    if (!copy.temp.empty() || parts_.pending.wanted(copy.settled))
        parts_.pending.add({copy.relativePath, std::move(copy.temp), copy.settled ? copy.before.st_atim : provisional,
                            copy.settled ? copy.before.st_mtim : provisional, copy.settled, copy.before.st_size,
                            copy.provisionalCopy});
    if (!copy.settled) parts_.settling.add(copy.relativePath, copy.before);
    if (parts_.timesRecord) {
        if (copy.settled)
            parts_.timesRecord->copied(copy.relativePath, copy.before, copy.now);
        else
            parts_.timesRecord->forget(copy.relativePath);
    }
    // Reached only by copied files, so a failed write does not claim the name against a later
    // spelling of it.
    parts_.twins.handled(copy.entry);
    ++report.copied;
    report.copiedBytes += copy.before.st_size;
    // The sink counts it as written: a copy its commit fails to put in place later leaves the report's count, not
    // this one, so that progress never goes back, whenever the commit is made.
    ++written_;
    if (parts_.counters) {
        parts_.counters->copied.store(written_, std::memory_order_relaxed);
        parts_.counters->copiedBytes.fetch_add(copy.before.st_size, std::memory_order_relaxed);
    }
    if (parts_.progress) parts_.progress(written_, copy.relativePath);
    // True makes CopySteps::apply call afterCopy on the commits.
    return true;
}

}  // namespace vek
