// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>
#include <string>

#include "core/job/BackupJob.h"
#include "core/job/BackupReport.h"

namespace vek {

// How a run ended, as the worker thread hands it back: the engine's report, or the user-facing text
// of the error that stopped the run.
struct RunEnd {
    std::optional<BackupReport> report;
    std::string error;  // when there is no report
    // The run did not start: the user decides whether a new copy goes there (DriveQuestion).
    std::optional<std::string> question;
    // The drive the copy is on, as found after a run that made one.
    std::optional<DriveIdentity> drive;
    // The job's drive, found mounted at another path, where the run wrote instead.
    std::optional<std::filesystem::path> movedTo;
};

// A notification about a finished run.
struct RunNotice {
    QString title;
    QString body;
    bool sound;  // the warning sound, should the notification not reach the desktop

    friend bool operator==(const RunNotice&, const RunNotice&) = default;
};

// What a finished run leaves behind: the job's new result fields, and the notification to post.
struct RunOutcome {
    std::optional<TimePoint> lastRun;
    std::string lastResult;
    bool lastSuccess = false;
    std::optional<RunNotice> notice;
};

// The second line of a notice about a run with failed entries: the first of them, and how many more.
QString firstFailedLine(const BackupReport& report);

// The rules for the end of a run of `job` that finished at `finishedAt`:
// - a report is the result, a success when it has no problems, announced without sound; an
//   automatic run that copied nothing and had no problem is not worth a notification; a notice of
//   a run with failed entries names the first of them on a second line;
// - an error is the result, a failure, announced with sound; but when an automatic run failed
//   because its destination is absent (the drive went away), nothing is announced and lastRun
//   keeps its value, so the job stays due and runs again when the drive is back.
// `destinationPresent` is only read for errors. The texts are in the language in effect.
RunOutcome runOutcome(const BackupJob& job, const RunEnd& end, bool automatic, bool destinationPresent,
                      TimePoint finishedAt);

}  // namespace vek
