// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <vector>

#include "core/job/BackupJob.h"
#include "core/store/RunRecord.h"

namespace vek {

// What the stale-backup rule needs to know of one job, gathered from the job, its history and the
// disk (see overdueFacts).
struct OverdueFacts {
    Schedule schedule = Schedule::manual;
    // The newest run that returned a report, whatever went wrong in it, or that the history
    // remembers or the job's list counts as one; none when there is none.
    std::optional<TimePoint> lastBackup;
    // Since when the job is known to exist: its first sighting, or an older run.
    std::optional<TimePoint> knownSince;
    bool lastRunFailed = false;  // the newest run raised an error
    bool destinationPresent = true;
};

struct Overdue {
    enum class Reason { unknown, driveNotSeen, lastRunFailed };
    std::int64_t days = 0;  // whole days since the last backup (or since the job is known)
    Reason reason = Reason::unknown;

    friend bool operator==(const Overdue&, const Overdue&) = default;
};

// How long a job may go without a backup before it is stale: one day for an hourly job, three for a
// daily one, three weeks for a weekly one; none for a job that runs only when asked.
std::optional<std::chrono::seconds> overdueGrace(Schedule schedule);

// A job with a schedule is overdue when its last backup is older than its grace, or when it never
// made one and has been known for longer than that. The reason, when one is known: the destination
// is not there (its drive has not been plugged in), else the newest run failed.
std::optional<Overdue> overdue(const OverdueFacts& facts, TimePoint now);

// The job's own lastRun when it counts as a backup: its lastSuccess is not false (a false one may
// have been an error, and a warning too many is better than one too few).
std::optional<TimePoint> listedBackup(const BackupJob& job);

// The facts of `job` from its history (oldest first), its first sighting and the backup its history
// remembers beyond the runs it keeps (RunHistory::Marks::lastBackup). Runs older than the history
// count through the job's own lastRun (see listedBackup); any lastRun proves the job existed then.
OverdueFacts overdueFacts(const BackupJob& job, const std::vector<RunRecord>& history,
                          std::optional<TimePoint> firstSeen, bool destinationPresent,
                          std::optional<TimePoint> rememberedBackup = std::nullopt);

}  // namespace vek
