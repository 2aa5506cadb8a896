// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <limits>

#include "core/job/BackupJob.h"
#include "core/job/BackupReport.h"

using namespace vek;
using namespace std::chrono;

TEST(Schedule, RawValuesAreExactAndCaseSensitive) {
    for (Schedule s : kAllSchedules) EXPECT_EQ(scheduleFromId(scheduleId(s)), s);
    EXPECT_FALSE(scheduleFromId("Daily"));
    EXPECT_FALSE(scheduleFromId("yearly"));
    EXPECT_FALSE(scheduleFromId(""));
}

TEST(BackupJob, IsDueFollowsScheduleAndLastRun) {
    const TimePoint now = Clock::now();
    struct Case {
        const char* name;
        Schedule schedule;
        std::optional<double> secondsAgo;
        bool due;
    };
    const Case cases[] = {
        {"manual never due, even never run", Schedule::manual, std::nullopt, false},
        {"never run is due at once", Schedule::daily, std::nullopt, true},
        {"daily one second short", Schedule::daily, 86339, false},
        {"daily at exactly 86340 s", Schedule::daily, 86340, true},
        {"hourly at 3540 s", Schedule::hourly, 3540, true},
        {"hourly at 3539 s", Schedule::hourly, 3539, false},
        {"weekly at 604740 s", Schedule::weekly, 604740, true},
        {"last run in the future", Schedule::hourly, -10, false},
    };
    for (const auto& c : cases) {
        BackupJob job;
        job.schedule = c.schedule;
        if (c.secondsAgo) job.lastRun = now - duration_cast<Clock::duration>(duration<double>(*c.secondsAgo));
        EXPECT_EQ(job.isDue(now), c.due) << c.name;
    }
}

TEST(BackupJob, NameAndTarget) {
    BackupJob job;
    job.source = "/home/an/Tài liệu";
    job.destination = "/media/usb";
    EXPECT_EQ(job.name(), "Tài liệu");
    EXPECT_EQ(job.target(), std::filesystem::path("/media/usb/Tài liệu"));
}

TEST(BackupReport, HasProblems) {
    BackupReport kept;
    kept.keptNotTrashed = 1;
    EXPECT_TRUE(kept.hasProblems());
    BackupReport copied;
    copied.copied = 5;
    EXPECT_FALSE(copied.hasProblems());
    BackupReport skipped;
    skipped.mirrorSkip = MirrorSkip::emptySource();
    EXPECT_TRUE(skipped.hasProblems());
    BackupReport failed;
    failed.failed = {FailedItem{"a", "x"}};
    EXPECT_TRUE(failed.hasProblems());
}

TEST(Time, ReferenceDateRoundTripsWithFraction) {
    TimePoint t = *fromSecondsSinceReference(787654321.125);
    EXPECT_DOUBLE_EQ(secondsSinceReference(t), 787654321.125);
    EXPECT_EQ(duration_cast<seconds>(fromSecondsSinceReference(0)->time_since_epoch()).count(), 978307200);
}

TEST(Time, StoredSecondsOutsideTheClocksYearsHaveNoTime) {
    // Half the clock's span around 1970, in seconds since 2001: the last accepted values on either side.
    const double limit = static_cast<double>(duration_cast<seconds>(Clock::duration::max()).count() / 2);
    const double first = -limit - 978307200, last = limit - 978307200;
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double stored;
        std::optional<long long> secondsSince1970;  // none: no time
    };
    const Case cases[] = {
        {0, 978307200},
        {-978307200, 0},
        {-1e9 - 0.25, -21692801},  // 1969, with a fraction: whole seconds counted down
        {3e9, 3978307200},         // 2096
        {first, -static_cast<long long>(limit)},
        {last, static_cast<long long>(limit)},
        {first - 1, std::nullopt},
        {last + 1, std::nullopt},
        {1e20, std::nullopt},
        {-1e20, std::nullopt},
        {9.3e18, std::nullopt},  // beyond the clock's nanoseconds
        {1e300, std::nullopt},
        {-1e300, std::nullopt},
        {inf, std::nullopt},
        {-inf, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const auto& c : cases) {
        auto t = fromSecondsSinceReference(c.stored);
        ASSERT_EQ(t.has_value(), c.secondsSince1970.has_value()) << c.stored;
        if (!t) continue;
        EXPECT_EQ(floor<seconds>(t->time_since_epoch()).count(), *c.secondsSince1970) << c.stored;
        // The time is one the rest of the program can subtract from now in either order.
        const auto now = Clock::now();
        EXPECT_EQ((now - *t) + (*t - now), Clock::duration::zero());
    }
}

TEST(BackupReport, FailedEntriesKeepPathAndReasonApart) {
    BackupReport r;
    r.failed = {FailedItem{"old", "entry: reason"}};  // put in without addFailure: kept ahead of what follows
    r.addFailure("Re: thư từ.eml", "Ổ đích không nhận tên này: hệ thống file của ổ không cho phép");
    r.addPassedOver("a", PassedOver::Kind::fifo);
    EXPECT_EQ(r.failed[1].text(), "Re: thư từ.eml: Ổ đích không nhận tên này: hệ thống file của ổ không cho phép");
    EXPECT_EQ(r.failed[0], (FailedItem{"old", "entry: reason"}));
    EXPECT_EQ(r.failed[1],
              (FailedItem{"Re: thư từ.eml", "Ổ đích không nhận tên này: hệ thống file của ổ không cho phép"}));
    EXPECT_FALSE(r.mirrorSkip);
    BackupReport plain;
    plain.failed = r.failed;
    EXPECT_EQ(r.summary(), plain.summary()) << "passed-over entries are no problem";

    for (std::size_t i = 0; i < BackupReport::kMaxPassedOverListed + 4; ++i)
        r.addPassedOver("b", PassedOver::Kind::symbolicLink);
    EXPECT_EQ(r.passedOver.size(), BackupReport::kMaxPassedOverListed);
    EXPECT_EQ(r.passedOverCount, static_cast<std::int64_t>(BackupReport::kMaxPassedOverListed) + 5);
}

TEST(Uuid, ParsesEitherCaseAndWritesUpperCase) {
    auto id = Uuid::parse("6f1c2a3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->toString(), "6F1C2A3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B");
    EXPECT_FALSE(Uuid::parse("6f1c2a3e0b4d-4e5f-8a9b-0c1d2e3f4a5b-"));
    EXPECT_FALSE(Uuid::parse("6f1c2a3e-0b4d-4e5f-8a9b-0c1d2e3f4a5g"));
    EXPECT_NE(Uuid::random(), Uuid::random());
}
