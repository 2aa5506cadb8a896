// SPDX-License-Identifier: GPL-3.0-or-later
// The history in the app over real folders: what the controller records of a run and forgets with
// its job, the days counted since the last backup, and the overdue notices, at most one a day per job.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "app/model/BackupController.h"
#include "app/model/OverdueNotices.h"
#include "app/model/QtText.h"
#include "core/fs/ErrorText.h"
#include "core/lang/Lang.h"
#include "support-qt/RecordingNotifier.h"
#include "support-qt/WaitUntil.h"
#include "support/FaultyFileSystem.h"
#include "support/RestedEngine.h"
#include "support/TempDir.h"

namespace vek {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The system's table of mounts, empty, whose every read waits while it is held: a look at a
// destination then hangs as one at a drive that stopped answering does.
class HeldMountTable final : public MountTable {
public:
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    // Reads waiting, or on their way out.
    int inside() const {
        std::lock_guard lock(mutex_);
        return inside_;
    }
    std::vector<std::string> staticMountPoints() const override {
        std::unique_lock lock(mutex_);
        ++inside_;
        changed_.wait(lock, [this] { return !held_; });
        --inside_;
        return {};
    }
    std::vector<std::string> currentMountPoints() const override { return {}; }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool held_ = false;
    mutable int inside_ = 0;
};

struct Fixture {
    Fixture() { Lang::shared().install("vi", {}); }

    BackupController& makeModel(
        const std::vector<BackupJob>& jobs, BackupController::Now now = [] { return Clock::now(); },
        const MountTable& mounts = systemMountTable()) {
        JobListFile(root / "data").save(jobs);
        model =
            std::make_unique<BackupController>(JobListFile(root / "data"), restedEngine(faulty, mounts), notifier, now);
        model->setHistory(&history);
        // A clock that moves only when a test moves it: no look falls silent on a slow machine.
        model->folderLooks().looks().setClock([this] { return looksClock; });
        return *model;
    }

    // Starts the notices and waits until they have decided, the looks at the drives given `patience`
    // on the looks' clock first.
    void startAndWait(OverdueNotices& notices, std::chrono::seconds patience = 0s) {
        notices.start();
        looksClock += patience;
        model->folderLooks().looks().checkTimeouts();
        ASSERT_TRUE(test::waitUntil([&] { return !notices.checking(); }));
    }

    test::TempDir root;
    test::FaultyFileSystem faulty;
    test::RecordingNotifier notifier;
    JobHistory history{RunHistory(root / "state" / "history")};
    std::unique_ptr<BackupController> model;
    std::chrono::steady_clock::time_point looksClock;
};

const TimePoint kNow = TimePoint(std::chrono::seconds(1'765'000'000));

BackupJob dailyJob(const fs::path& root, const char* name, std::optional<TimePoint> lastRun,
                   std::optional<bool> lastSuccess) {
    BackupJob j;
    j.source = root / name;
    j.destination = root / (std::string("drive-") + name);
    j.schedule = Schedule::daily;
    j.lastRun = lastRun;
    j.lastSuccess = lastSuccess;
    return j;
}

TEST(JobHistory, TheControllerRecordsEachRunAndForgetsARemovedJob) {
    Fixture f;
    const fs::path source = f.root / "Thư";
    test::writeFile(source / "a.txt", "a");
    test::writeFile(source / "bad.txt", "b");
    fs::create_symlink("a.txt", source / "link");
    fs::create_directories(f.root / "usb");
    f.faulty.fail(test::FaultyFileSystem::Op::copyContent, "bad.txt", ENOSPC);
    BackupJob job;
    job.source = source;
    job.destination = f.root / "usb";
    BackupJob absent = job;
    absent.id = Uuid::random();
    absent.source = f.root / "Ảnh";
    absent.destination = f.root / "gone";
    BackupController& model = f.makeModel({job, absent});

    model.run(job.id);
    ASSERT_TRUE(test::waitUntil([&] { return !model.isRunning(); }));
    model.run(absent.id, true);
    ASSERT_TRUE(test::waitUntil([&] { return !model.isRunning(); }));

    const auto runs = f.history.runs(job.id);
    ASSERT_EQ(runs.size(), 1u);
    const RunRecord& run = runs[0];
    EXPECT_FALSE(run.automatic);
    EXPECT_EQ(run.finishedAt, model.job(job.id)->lastRun);
    EXPECT_EQ(run.result, model.job(job.id)->lastResult);
    EXPECT_FALSE(run.success);
    ASSERT_TRUE(run.report);
    EXPECT_EQ(run.report->copied, 1);
    EXPECT_EQ(run.report->failed, (std::vector<FailedItem>{{"bad.txt", errorText(ENOSPC)}}));
    EXPECT_EQ(run.report->passedOver, (std::vector<PassedOver>{{"link", PassedOver::Kind::symbolicLink}}));
    ASSERT_FALSE(f.notifier.sent.empty());
    EXPECT_TRUE(f.notifier.sent[0].body.endsWith(QStringLiteral("\nLỗi: bad.txt")))
        << f.notifier.sent[0].body.toStdString();

    // An automatic run that failed with its drive away keeps its job's lastRun, but it did end.
    const auto failed = f.history.runs(absent.id);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(failed[0].automatic);
    EXPECT_FALSE(failed[0].report);
    EXPECT_EQ(failed[0].result, model.job(absent.id)->lastResult);
    EXPECT_FALSE(model.job(absent.id)->lastRun);

    const fs::path file = RunHistory(f.root / "state" / "history").runsPath(job.id);
    ASSERT_TRUE(fs::exists(file));
    model.remove(job.id);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(f.history.hasRuns(job.id));
    EXPECT_TRUE(f.history.hasRuns(absent.id));
}

// A history folder that cannot be written loses no run while the program goes on: the run is kept
// in memory with its entries and the reason, and once the folder takes runs again the next one is
// written while the earlier one is still shown. Root writes anywhere: the folder fails by a file in
// its place, or by a fault.
TEST(JobHistory, ARunTheFolderCannotTakeIsKeptWithTheReason) {
    struct Case {
        const char* name;
        bool fileInPlace;  // else the history file cannot be read
        int error;
    };
    for (const Case c : {Case{"a file where the folder should be", true, ENOTDIR},
                         Case{"a history file that cannot be read", false, EACCES}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const fs::path source = f.root / "Thư";
        test::writeFile(source / "a.txt", "a");
        test::writeFile(source / "bad.txt", "b");
        fs::create_directories(f.root / "usb");
        f.faulty.fail(test::FaultyFileSystem::Op::copyContent, "bad.txt", ENOSPC);
        BackupJob job;
        job.source = source;
        job.destination = f.root / "usb";
        const fs::path folder = f.root / "state" / "broken";
        const std::string fileName = job.id.toString() + ".jsonl";
        if (c.fileInPlace)
            test::writeFile(folder, "not a folder");
        else
            f.faulty.fail(test::FaultyFileSystem::Op::readFile, fileName, c.error);
        JobHistory history{RunHistory(folder, f.faulty)};
        BackupController& model = f.makeModel({job});
        model.setHistory(&history);

        model.run(job.id);
        ASSERT_TRUE(test::waitUntil([&] { return !model.isRunning(); }));
        auto runs = history.runs(job.id);
        ASSERT_EQ(runs.size(), 1u);
        ASSERT_TRUE(runs[0].report);
        EXPECT_EQ(runs[0].report->failed, (std::vector<FailedItem>{{"bad.txt", errorText(ENOSPC)}}));
        EXPECT_EQ(history.saveError(job.id, runs[0]), c.error);
        EXPECT_TRUE(history.hasRuns(job.id));
        EXPECT_TRUE(RunHistory(folder).runs(job.id).empty()) << "nothing reached the disk";
        if (c.fileInPlace) {
            EXPECT_EQ(test::readFile(folder), "not a folder") << "the file in the folder's place is left alone";
            fs::remove(folder);
        } else {
            f.faulty.fail(test::FaultyFileSystem::Op::readFile, fileName, 0);
        }

        model.run(job.id);
        ASSERT_TRUE(test::waitUntil([&] { return !model.isRunning(); }));
        runs = history.runs(job.id);
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(history.saveError(job.id, runs[0]), c.error);
        EXPECT_EQ(history.saveError(job.id, runs[1]), 0);
        EXPECT_EQ(RunHistory(folder).runs(job.id), std::vector<RunRecord>{runs[1]}) << "only the second is written";

        model.remove(job.id);
        EXPECT_TRUE(history.runs(job.id).empty()) << "the run kept in memory goes with its job";
    }
}

TEST(JobHistory, OverdueNoticesComeOnceADayPerJob) {
    Fixture f;
    TimePoint now = TimePoint(std::chrono::seconds(1'765'000'000));
    auto make = [&](const char* name, Schedule schedule, std::optional<TimePoint> lastRun, bool present) {
        BackupJob j;
        j.source = f.root / name;
        j.destination = f.root / (std::string("drive-") + name);
        // A drive that is there holds the copy made before, marker and all.
        if (present) test::writeFile(j.target() / ".vekbackup-id", j.id.toString() + "\n");
        j.schedule = schedule;
        j.lastRun = lastRun;
        j.lastSuccess = lastRun ? std::optional(true) : std::nullopt;
        return j;
    };
    const BackupJob stale = make("Ảnh", Schedule::daily, now - 5 * 24h - 1h, false);
    const BackupJob manual = make("Nhạc", Schedule::manual, now - 90 * 24h, false);
    const BackupJob fresh = make("Thư", Schedule::daily, std::nullopt, false);  // first seen now
    const BackupJob aboutToRun = make("Phim", Schedule::daily, now - 5 * 24h, true);
    BackupController& model = f.makeModel({stale, manual, fresh, aboutToRun});
    auto checked = [](OverdueNotices& notices) {
        notices.check();
        return test::waitUntil([&] { return !notices.checking(); });
    };

    auto notices = std::make_unique<OverdueNotices>(model, f.history, f.notifier, [&] { return now; });
    f.startAndWait(*notices);
    ASSERT_EQ(f.notifier.sent.size(), 1u);
    EXPECT_EQ(f.notifier.sent[0].title, QStringLiteral("Lâu rồi chưa sao lưu Ảnh"));
    EXPECT_EQ(f.notifier.sent[0].body, QStringLiteral("Đã 5 ngày chưa sao lưu được: chưa thấy ổ chứa nơi lưu"));
    EXPECT_FALSE(f.notifier.sent[0].sound);
    EXPECT_EQ(f.history.marks(fresh.id).firstSeen, now) << "the first sighting is kept";

    // The same day, also after a restart: nothing more.
    ASSERT_TRUE(checked(*notices));
    JobHistory reread(RunHistory(f.root / "state" / "history"));
    OverdueNotices afterRestart(model, reread, f.notifier, [&] { return now; });
    ASSERT_TRUE(checked(afterRestart));
    EXPECT_EQ(f.notifier.sent.size(), 1u);

    // Four days on: the job first seen today has gone three days without a backup too.
    now += 4 * 24h;
    ASSERT_TRUE(checked(afterRestart));
    ASSERT_EQ(f.notifier.sent.size(), 3u);
    EXPECT_EQ(f.notifier.sent[1].body, QStringLiteral("Đã 9 ngày chưa sao lưu được: chưa thấy ổ chứa nơi lưu"));
    EXPECT_EQ(f.notifier.sent[2].title, QStringLiteral("Lâu rồi chưa sao lưu Thư"));
    EXPECT_EQ(f.notifier.sent[2].body, QStringLiteral("Đã 4 ngày chưa sao lưu được: chưa thấy ổ chứa nơi lưu"));
}

// Someone who quits every evening starts the app each morning, before any drive has answered: the
// notice of a job whose drive is away comes at that start, once the drive has answered or its look
// has had its time, and not again at a second start the same day.
TEST(JobHistory, OverdueNoticeComesAtTheFirstStartOfTheDayWhileTheDriveIsAway) {
    struct Case {
        const char* name;
        bool driveAnswers;  // else its look hangs past the time limit
    };
    for (const Case c : {Case{"drive unplugged", true}, Case{"drive not answering", false}}) {
        SCOPED_TRACE(c.name);
        HeldMountTable mounts;
        Fixture f;
        TimePoint now = kNow;
        // Due: the run would start were the drive there.
        const BackupJob job = dailyJob(f.root.path(), "Ảnh", now - 5 * 24h - 1h, true);
        if (!c.driveAnswers) {
            fs::create_directories(job.destination);
            mounts.hold();
        }
        BackupController& model = f.makeModel(
            {job}, [&] { return now; }, mounts);
        const auto patience = c.driveAnswers ? 0s : 3s;

        OverdueNotices first(model, f.history, f.notifier, [&] { return now; });
        f.startAndWait(first, patience);
        ASSERT_EQ(f.notifier.sent.size(), 1u);
        EXPECT_EQ(f.notifier.sent[0].title, QStringLiteral("Lâu rồi chưa sao lưu Ảnh"));
        EXPECT_EQ(f.notifier.sent[0].body, QStringLiteral("Đã 5 ngày chưa sao lưu được: chưa thấy ổ chứa nơi lưu"));

        now += 2h;
        JobHistory reread(RunHistory(f.root / "state" / "history"));
        OverdueNotices second(model, reread, f.notifier, [&] { return now; });
        f.startAndWait(second, patience);
        EXPECT_EQ(f.notifier.sent.size(), 1u) << "the same day";

        // The hung looks end before their mount table goes.
        mounts.release();
        ASSERT_TRUE(
            test::waitUntil([&] { return mounts.inside() == 0 && model.folderLooks().looks().inFlight() == 0; }));
    }
}

// The days count from the last run that made a backup, however many failed runs came after it:
// the history remembers it once it has left the runs kept, also when a version that kept no such
// mark wrote it.
TEST(JobHistory, DaysCountFromTheLastBackupThroughAHistoryOfFailedRuns) {
    Fixture f;
    const fs::path folder = f.root / "state" / "history";
    const TimePoint good = kNow - 20 * 24h;
    // Automatic runs that found the drive away keep lastRun, and say the last run failed.
    const BackupJob job = dailyJob(f.root.path(), "Ảnh", good, false);
    BackupReport report;
    report.copied = 3;
    ASSERT_EQ(RunHistory(folder).append(job.id, runRecord(good, true, false, report, report.summary(), true)), 0);
    {
        JobHistory history{RunHistory(folder)};
        history.noteSeen(job.id, kNow - 200 * 24h);
        for (int i = 1; i <= 60; ++i) history.record(job.id, runRecord(good + i * 6h, true, "lỗi"));
        const auto runs = history.runs(job.id);
        ASSERT_EQ(runs.size(), RunHistory::kMaxRuns);
        EXPECT_TRUE(std::none_of(runs.begin(), runs.end(), [](const RunRecord& r) { return r.madeBackup(); }));
    }
    JobHistory reread{RunHistory(folder)};
    EXPECT_EQ(reread.overdue(job, kNow, false), (Overdue{20, Overdue::Reason::driveNotSeen}));
}

// A job from a list older than the history, whose last run there was a good one ten days ago: a
// failed run after it leaves the count at ten days, whether the failure replaced lastRun (a run by
// hand) or only lastSuccess (an automatic run that found the drive away).
TEST(JobHistory, DaysCountFromTheListsLastGoodRunAfterAFailedOne) {
    struct Case {
        const char* name;
        bool automatic;
        bool drivePresent;
        Overdue expected;
    };
    const Case cases[] = {
        {"a run by hand finds no source", false, true, Overdue{10, Overdue::Reason::lastRunFailed}},
        {"an automatic run finds the drive away", true, false, Overdue{10, Overdue::Reason::driveNotSeen}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const TimePoint now = kNow;
        BackupJob job = dailyJob(f.root.path(), "Ảnh", now - 10 * 24h, true);
        if (c.drivePresent) fs::create_directories(job.destination);
        BackupController& model = f.makeModel({job}, [&] { return now; });
        f.history.noteSeen(job.id, now);

        model.run(job.id, c.automatic);
        ASSERT_TRUE(test::waitUntil([&] { return !model.isRunning(); }));
        job = *model.job(job.id);
        ASSERT_EQ(job.lastSuccess, false);
        EXPECT_EQ(f.history.overdue(job, now, c.drivePresent), c.expected);
        JobHistory reread{RunHistory(f.root / "state" / "history")};
        EXPECT_EQ(reread.overdue(job, now, c.drivePresent), c.expected) << "the history holds it";
    }
}

}  // namespace
}  // namespace vek
