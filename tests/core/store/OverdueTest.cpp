// SPDX-License-Identifier: GPL-3.0-or-later
// The stale-backup rule as a table of schedules and dates, and the facts gathered from a job and
// its history.
#include <gtest/gtest.h>

#include "core/store/Overdue.h"

namespace vek {
namespace {

using namespace std::chrono_literals;
using Reason = Overdue::Reason;

// Checks the rule in two stages: overdueFacts() boils a job, its run history, the first sighting
// and the drive's presence down to an OverdueFacts, and overdue() turns those facts and a time
// into a day count with a reason, or nothing. The first test fills the facts by hand to pin the
// limits. The later ones build histories with run() and look mainly at the gathered facts. Every
// date is an offset from one fixed instant, so no result depends on the system clock.
const TimePoint kNow = TimePoint(std::chrono::seconds(1'765'000'000));
constexpr auto kDay = 24h;

TEST(Overdue, TableOfSchedulesAndDates) {
    struct Case {
        const char* name;
        Schedule schedule;
        // No value means no backup is known. A negative offset puts the backup after kNow, as when
        // the clock was set back.
        std::optional<std::chrono::seconds> lastBackupAgo;
        std::optional<std::chrono::seconds> knownForAgo;
        bool lastRunFailed;
        bool destinationPresent;
        // std::nullopt means not overdue; otherwise both the whole days and the reason must match.
        std::optional<Overdue> expected;
    };
    // The limits are exclusive: hourly jobs become overdue past one day and daily ones past three,
    // so exactly 3 days passes while 3 days and 1 second gives 3. Days are cut to whole ones: 5
    // days and 3 hours gives 5. An absent drive outranks a failed run as the reason. Without a
    // backup, the time the job has been known is measured against the same limits.
    const Case cases[] = {
        {"manual jobs are never overdue", Schedule::manual, 400 * kDay, 400 * kDay, true, false, std::nullopt},
        {"hourly, backed up a day ago exactly", Schedule::hourly, kDay, 30 * kDay, false, true, std::nullopt},
        {"hourly, a second past a day", Schedule::hourly, kDay + 1s, 30 * kDay, false, true,
         Overdue{1, Reason::unknown}},
        {"daily, three days ago", Schedule::daily, 3 * kDay, 30 * kDay, false, true, std::nullopt},
        {"daily, just past three days", Schedule::daily, 3 * kDay + 1s, 30 * kDay, false, true,
         Overdue{3, Reason::unknown}},
        {"daily, five days, drive absent", Schedule::daily, 5 * kDay + 3h, 30 * kDay, true, false,
         Overdue{5, Reason::driveNotSeen}},
        {"daily, five days, last run failed", Schedule::daily, 5 * kDay, 30 * kDay, true, true,
         Overdue{5, Reason::lastRunFailed}},
        {"weekly, twenty days", Schedule::weekly, 20 * kDay, 300 * kDay, false, true, std::nullopt},
        {"weekly, twenty-two days", Schedule::weekly, 22 * kDay, 300 * kDay, false, true, Overdue{22, Reason::unknown}},
        {"never backed up, known two days (daily)", Schedule::daily, std::nullopt, 2 * kDay, true, true, std::nullopt},
        {"never backed up, known four days (daily)", Schedule::daily, std::nullopt, 4 * kDay, false, false,
         Overdue{4, Reason::driveNotSeen}},
        {"never backed up, known two days (hourly)", Schedule::hourly, std::nullopt, 2 * kDay, true, true,
         Overdue{2, Reason::lastRunFailed}},
        {"nothing known at all", Schedule::hourly, std::nullopt, std::nullopt, false, false, std::nullopt},
        {"a backup in the future (clock set back)", Schedule::hourly, -5 * kDay, 30 * kDay, false, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OverdueFacts facts;
        facts.schedule = c.schedule;
        // An offset that is not given leaves the fact unset, which differs from a very old date.
        // With -5 days the subtraction lands five days after kNow.
        if (c.lastBackupAgo) facts.lastBackup = kNow - *c.lastBackupAgo;
        if (c.knownForAgo) facts.knownSince = kNow - *c.knownForAgo;
        facts.lastRunFailed = c.lastRunFailed;
        facts.destinationPresent = c.destinationPresent;
        EXPECT_EQ(overdue(facts, kNow), c.expected);
    }
}

// Builds a history entry that either carries a report or holds just an error text. The tests below
// rely on that difference alone to decide whether the entry counts as a backup.
RunRecord run(TimePoint at, bool report) {
    if (!report) return runRecord(at, true, "lỗi");
    BackupReport r;
    r.addFailure("a", "b");  // a report with failures is still a backup
    return runRecord(at, true, false, r, r.summary(), false);
}

TEST(Overdue, FactsFromTheJobAndItsHistory) {
    BackupJob job;
    job.schedule = Schedule::weekly;
    // Oldest first, the order in which the histories below list their runs.
    const TimePoint t1 = kNow - 40 * kDay, t2 = kNow - 30 * kDay, t3 = kNow - 20 * kDay;

    // The newest report counts, an error after it is the last run.
    auto facts = overdueFacts(job, {run(t1, true), run(t2, true), run(t3, false)}, kNow - 10 * kDay, false);
    EXPECT_EQ(facts.schedule, Schedule::weekly);
    EXPECT_EQ(facts.lastBackup, t2);
    EXPECT_EQ(facts.knownSince, t1) << "the history is older than the first sighting";
    // The run at t3 left no report, so it is the failed last run, yet it does not hide the older
    // backup at t2.
    EXPECT_TRUE(facts.lastRunFailed);
    EXPECT_FALSE(facts.destinationPresent);

    // Before the history: lastRun counts as a backup unless it is known to have failed.
    struct Before {
        const char* name;
        std::optional<bool> lastSuccess;
        std::optional<TimePoint> lastBackup;
        bool lastRunFailed;
    };
    const Before before[] = {{"success", true, t1, false},
                             {"success not recorded", std::nullopt, t1, false},
                             {"failed", false, std::nullopt, true}};
    // The job keeps its weekly schedule from above, while lastRun and lastSuccess are set anew for
    // each case.
    for (const Before& b : before) {
        SCOPED_TRACE(b.name);
        job.lastRun = t1;
        job.lastSuccess = b.lastSuccess;
        // With an empty history, the job's own fields are the sole source of a backup date. The
        // first sighting is a day ago, so a knownSince of t1 can come from lastRun alone.
        facts = overdueFacts(job, {}, kNow - kDay, true);
        EXPECT_EQ(facts.lastBackup, b.lastBackup);
        EXPECT_EQ(facts.knownSince, t1) << "the job ran before it was first seen";
        EXPECT_EQ(facts.lastRunFailed, b.lastRunFailed);
    }

    // A failed lastRun that the history holds as a report with failures is a backup.
    job.lastRun = t3;
    // The job's flag and the history disagree about the same moment, t3. The entry with a report
    // wins, both for the backup date and for lastRunFailed.
    job.lastSuccess = false;
    facts = overdueFacts(job, {run(t3, true)}, std::nullopt, true);
    EXPECT_EQ(facts.lastBackup, t3);
    EXPECT_FALSE(facts.lastRunFailed);
    EXPECT_EQ(overdue(facts, kNow), std::nullopt) << "weekly, 20 days: not yet";
}

// A restore is neither a backup nor a failed run: the facts are those of the runs around it.
TEST(Overdue, ARestoreTellsNothingOfTheBackups) {
    BackupJob job;
    job.schedule = Schedule::weekly;
    // The restore at t2 is the newer entry, so counting it as a backup would move lastBackup from
    // 20 to 10 days ago, and counting it as a run would turn lastRunFailed around in both cases.
    const TimePoint t1 = kNow - 20 * kDay, t2 = kNow - 10 * kDay;
    struct Case {
        const char* name;
        // Goes to run() as its report flag: true gives a backup at t1, false a run that ended in
        // an error.
        bool lastRunWorked;
        bool restoreWorked;
    };
    const Case cases[] = {{"after a backup, a failed restore", true, false},
                          {"after a failed run, a restore that worked", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto facts =
            overdueFacts(job, {run(t1, c.lastRunWorked), restoreRecord(t2, "x", c.restoreWorked)}, t1, true);
        // The explicit optional gives both branches of the conditional a common type; a bare
        // TimePoint and std::nullopt have none.
        EXPECT_EQ(facts.lastBackup, c.lastRunWorked ? std::optional<TimePoint>(t1) : std::nullopt);
        EXPECT_EQ(facts.lastRunFailed, !c.lastRunWorked);
    }
}

// The backup the history remembers counts when it is the newest one known, also when every run
// kept failed and the job's own lastRun was overwritten by a failure.
TEST(Overdue, ARememberedBackupCountsWhenItIsTheNewestKnown) {
    // Older than each backup the cases add, so it must win only where nothing but failures is
    // left.
    const TimePoint remembered = kNow - 20 * kDay;
    struct Case {
        const char* name;
        std::vector<RunRecord> history;
        std::optional<TimePoint> lastRun;
        std::optional<bool> lastSuccess;
        std::optional<TimePoint> lastBackup;
    };
    // The newest of three sources is expected: reports in the history, a lastRun that succeeded,
    // and the remembered date. In the second case 9 days ago beats the remembered 20, and in the
    // third a good lastRun 4 days ago does so with no history at all.
    const Case cases[] = {
        {"only failed runs kept, lastRun a failure",
         {run(kNow - 5 * kDay, false), run(kNow - kDay, false)},
         kNow - kDay,
         false,
         remembered},
        {"a backup kept after it",
         {run(kNow - 9 * kDay, true), run(kNow - kDay, false)},
         kNow - kDay,
         false,
         kNow - 9 * kDay},
        {"a good lastRun after it", {}, kNow - 4 * kDay, true, kNow - 4 * kDay},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackupJob job;
        job.schedule = Schedule::daily;
        job.lastRun = c.lastRun;
        job.lastSuccess = c.lastSuccess;
        // The first sighting, 200 days ago, lies before all the other dates and must not be taken
        // for a backup.
        const auto facts = overdueFacts(job, c.history, kNow - 200 * kDay, true, remembered);
        EXPECT_EQ(facts.lastBackup, c.lastBackup);
    }
}

}  // namespace
}  // namespace vek
