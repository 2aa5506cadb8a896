// SPDX-License-Identifier: GPL-3.0-or-later
// The history in the app over real folders: what the controller records of a run and forgets with
// its job, and the overdue notices, at most one a day per job.
#include <gtest/gtest.h>

#include <cerrno>

#include "app/model/BackupModel.h"
#include "app/model/OverdueNotices.h"
#include "app/model/QtText.h"
#include "core/engine/ErrorText.h"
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

struct Fixture {
    Fixture() { Lang::shared().install("vi", {}); }

    BackupModel& makeModel(const std::vector<BackupJob>& jobs) {
        JobListFile(root / "data").save(jobs);
        model = std::make_unique<BackupModel>(JobListFile(root / "data"), restedEngine(faulty), notifier,
                                              [](const QString&, const QString&) { return std::nullopt; });
        model->setHistory(&history);
        return *model;
    }

    test::TempDir root;
    test::FaultyFileSystem faulty;
    test::RecordingNotifier notifier;
    JobHistory history{RunHistory(root / "state" / "history")};
    std::unique_ptr<BackupModel> model;
};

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
    BackupModel& model = f.makeModel({job, absent});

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
    EXPECT_EQ(run.report->failed, (std::vector<FailedEntry>{{"bad.txt", errorText(ENOSPC)}}));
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

TEST(JobHistory, OverdueNoticesComeOnceADayPerJob) {
    Fixture f;
    TimePoint now = TimePoint(std::chrono::seconds(1'765'000'000));
    auto make = [&](const char* name, Schedule schedule, std::optional<TimePoint> lastRun, bool present) {
        BackupJob j;
        j.source = f.root / name;
        j.destination = f.root / (std::string("drive-") + name);
        if (present) fs::create_directories(j.destination);
        j.schedule = schedule;
        j.lastRun = lastRun;
        j.lastSuccess = lastRun ? std::optional(true) : std::nullopt;
        return j;
    };
    const BackupJob stale = make("Ảnh", Schedule::daily, now - 5 * 24h - 1h, false);
    const BackupJob manual = make("Nhạc", Schedule::manual, now - 90 * 24h, false);
    const BackupJob fresh = make("Thư", Schedule::daily, std::nullopt, false);  // first seen now
    const BackupJob aboutToRun = make("Phim", Schedule::daily, now - 5 * 24h, true);
    BackupModel& model = f.makeModel({stale, manual, fresh, aboutToRun});
    auto present = [](const BackupJob& j) { return fs::exists(j.destination); };

    auto notices = std::make_unique<OverdueNotices>(model, f.history, f.notifier, present, [&] { return now; });
    notices->start();
    ASSERT_EQ(f.notifier.sent.size(), 1u);
    EXPECT_EQ(f.notifier.sent[0].title, QStringLiteral("Lâu rồi chưa sao lưu Ảnh"));
    EXPECT_EQ(f.notifier.sent[0].body, QStringLiteral("Đã 5 ngày chưa sao lưu được: chưa thấy ổ chứa nơi lưu"));
    EXPECT_FALSE(f.notifier.sent[0].sound);
    EXPECT_EQ(f.history.marks(fresh.id).firstSeen, now) << "the first sighting is kept";

    // The same day, also after a restart: nothing more.
    notices->check();
    JobHistory reread(RunHistory(f.root / "state" / "history"));
    OverdueNotices afterRestart(model, reread, f.notifier, present, [&] { return now; });
    afterRestart.check();
    EXPECT_EQ(f.notifier.sent.size(), 1u);

    // Four days on: the job first seen today has gone three days without a backup too.
    now += 4 * 24h;
    afterRestart.check();
    ASSERT_EQ(f.notifier.sent.size(), 3u);
    EXPECT_EQ(f.notifier.sent[1].body, QStringLiteral("Đã 9 ngày chưa sao lưu được: chưa thấy ổ chứa nơi lưu"));
    EXPECT_EQ(f.notifier.sent[2].title, QStringLiteral("Lâu rồi chưa sao lưu Thư"));
    EXPECT_EQ(f.notifier.sent[2].body, QStringLiteral("Đã 4 ngày chưa sao lưu được: chưa thấy ổ chứa nơi lưu"));
}

}  // namespace
}  // namespace vek
