// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/store/Overdue.h"

#include <algorithm>

namespace vek {

namespace {
using Days = std::chrono::duration<std::int64_t, std::ratio<86400>>;

void keepEarliest(std::optional<TimePoint>& earliest, TimePoint t) {
    if (!earliest || t < *earliest) earliest = t;
}
void keepLatest(std::optional<TimePoint>& latest, TimePoint t) {
    if (!latest || t > *latest) latest = t;
}
}  // namespace

std::optional<std::chrono::seconds> overdueGrace(Schedule schedule) {
    switch (schedule) {
        case Schedule::manual: return std::nullopt;
        case Schedule::hourly: return Days(1);
        case Schedule::daily: return Days(3);
        case Schedule::weekly: return Days(21);
    }
    // Reached only by a value outside the four enumerators, which is then never overdue, like a
    // manual job.
    return std::nullopt;
}

std::optional<Overdue> overdue(const OverdueFacts& facts, TimePoint now) {
    const auto grace = overdueGrace(facts.schedule);
    if (!grace) return std::nullopt;
    // The first sighting counts only for a job with no backup at all; an older knownSince never
    // overrides lastBackup.
    const std::optional<TimePoint> since = facts.lastBackup ? facts.lastBackup : facts.knownSince;
    // Exactly the grace is still in time. A `since` later than `now`, as after the clock is set
    // back, gives a negative age and no warning.
    if (!since || now - *since <= *grace) return std::nullopt;
    Overdue result;
    // Part days are dropped: 3 days and 5 hours give 3.
    result.days = std::chrono::duration_cast<Days>(now - *since).count();
    if (!facts.destinationPresent)
        result.reason = Overdue::Reason::driveNotSeen;
    else if (facts.lastRunFailed)
        result.reason = Overdue::Reason::lastRunFailed;
    return result;
}

std::optional<TimePoint> listedBackup(const BackupJob& job) {
    if (job.lastRun && job.lastSuccess != false) return job.lastRun;
    return std::nullopt;
}

// For example, a daily job has a backup on day 10 and a failed run on day 12, also its lastRun
// with lastSuccess false. lastBackup stays day 10 and lastRunFailed is true, so on day 14
// overdue() finds 4 days against a grace of 3.
OverdueFacts overdueFacts(const BackupJob& job, const std::vector<RunRecord>& history,
                          std::optional<TimePoint> firstSeen, bool destinationPresent,
                          std::optional<TimePoint> rememberedBackup) {
    OverdueFacts facts;
    facts.schedule = job.schedule;
    facts.destinationPresent = destinationPresent;
    facts.knownSince = firstSeen;
    facts.lastBackup = rememberedBackup;
    std::optional<TimePoint> newestRun;
    for (const RunRecord& run : history) {
        // Done before restores are skipped, because a restore also proves that the job existed.
        keepEarliest(facts.knownSince, run.finishedAt);
        // Getting files back says nothing of how the backups go.
        if (run.isRestore()) continue;
        if (run.madeBackup()) keepLatest(facts.lastBackup, run.finishedAt);
        // On equal times the later record wins, as the history runs oldest first.
        if (!newestRun || run.finishedAt >= *newestRun) {
            newestRun = run.finishedAt;
            facts.lastRunFailed = !run.madeBackup();
        }
    }
    if (job.lastRun) {
        // Even a failed lastRun moves this back, while lastBackup below takes only one that
        // listedBackup accepts.
        keepEarliest(facts.knownSince, *job.lastRun);
        if (const auto listed = listedBackup(job)) keepLatest(facts.lastBackup, *listed);
        // A last run newer than the history (written by a version that kept none) tells how it went.
        if (!newestRun || *job.lastRun > *newestRun) facts.lastRunFailed = job.lastSuccess == false;
    }
    return facts;
}

}  // namespace vek
