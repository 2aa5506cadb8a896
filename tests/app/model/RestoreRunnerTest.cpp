// SPDX-License-Identifier: GPL-3.0-or-later
// Restores on a real event loop over a copy the real engine made: one waits for its job's run to
// end, then writes, is announced and is kept in the history as a restore; one still waiting can be
// dropped.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "app/model/BackupController.h"
#include "app/model/JobHistory.h"
#include "app/model/RestoreRunner.h"
#include "core/fs/PosixFileSystem.h"
#include "support-qt/ControlledFileSystem.h"
#include "support-qt/RecordingNotifier.h"
#include "support-qt/WaitUntil.h"
#include "support/RestedEngine.h"
#include "support/TempDir.h"

namespace vek {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::waitUntil;
using test::writeFile;

struct Restoring {
    test::TempDir root;
    test::ControlledFileSystem files;
    test::RecordingNotifier notifier;
    JobHistory history{RunHistory(root / "history")};
    BackupJob job;
    std::unique_ptr<BackupController> model;
    std::unique_ptr<RestoreRunner> runner;
    std::vector<RestoreReport> reports;

    Restoring() {
        fs::create_directories(root / "usb");
        job.source = root / "Thư";
        job.destination = root / "usb";
        writeFile(job.source / "thư mời.txt", "mời");
        JobListFile(root / "data").save({job});
        model = std::make_unique<BackupController>(JobListFile(root / "data"), test::restedEngine(files), notifier);
        model->setHistory(&history);
        runner = std::make_unique<RestoreRunner>(*model, notifier, &history, systemFileSystem(),
                                                 TrashOwner::ofThisProcess(root / "data-home"));
        QObject::connect(runner.get(), &RestoreRunner::finished,
                         [this](const RestoreReport& report) { reports.push_back(report); });
    }
    ~Restoring() {
        files.openGate();
        runner.reset();
        model.reset();
    }
    CopyPlace place() const { return {job.id, QStringLiteral("Thư"), job.target(), job.source}; }
    // Into a folder the user picked, which is there.
    RestoreRunner::Work into(const fs::path& folder) const {
        fs::create_directories(folder);
        return [folder](Restorer& restorer, const Restorer::Progress& progress, const Restorer::IsCancelled& stop) {
            return restorer.into({{"thư mời.txt", std::nullopt}}, folder, progress, stop);
        };
    }
};

TEST(RestoreRunner, ARestoreWaitsForItsJobsRunThenIsToldAndKept) {
    Restoring r;
    r.model->run(r.job.id);
    ASSERT_TRUE(waitUntil([&] { return !r.model->isRunning(); }));
    r.notifier.sent.clear();

    // A run in progress, held at its first copy.
    r.files.closeGate();
    writeFile(r.job.source / "mới.txt", "mới");
    r.model->run(r.job.id);
    ASSERT_TRUE(r.runner->start(r.place(), r.into(r.root / "lấy lại")));
    EXPECT_TRUE(r.runner->waiting());
    EXPECT_FALSE(r.runner->start(r.place(), r.into(r.root / "khác"))) << "one restore at a time";
    QCoreApplication::processEvents();
    EXPECT_FALSE(fs::exists(r.root / "lấy lại/thư mời.txt")) << "nothing is read while the run replaces copies";

    r.files.openGate();
    ASSERT_TRUE(waitUntil([&] { return !r.reports.empty(); }));
    EXPECT_FALSE(r.runner->busy());
    EXPECT_EQ(readFile(r.root / "lấy lại/thư mời.txt"), "mời");
    EXPECT_EQ(r.reports[0].restored, 1);
    EXPECT_EQ(r.runner->files(), 1);

    // The run's notice, if any, then the restore's.
    ASSERT_FALSE(r.notifier.sent.empty());
    EXPECT_EQ(r.notifier.sent.back().title, QStringLiteral("Đã khôi phục"));
    EXPECT_TRUE(r.notifier.sent.back().body.startsWith(QStringLiteral("Thư: ")));
    // It says where the files went, and offers to open that folder.
    const QString into = QString::fromStdString((r.root / "lấy lại").string());
    EXPECT_TRUE(r.notifier.sent.back().body.endsWith(QStringLiteral("\nKhôi phục vào: ") + into))
        << r.notifier.sent.back().body.toStdString();
    EXPECT_EQ(r.notifier.sent.back().subject.folder, into);
    const auto runs = r.history.runs(r.job.id);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_FALSE(runs[1].isRestore());
    EXPECT_TRUE(runs[2].isRestore());
    EXPECT_TRUE(runs[2].success);
    EXPECT_EQ(r.model->job(r.job.id)->lastRun, runs[1].finishedAt) << "the last backup stays the run's";
}

TEST(RestoreRunner, ARestoreStillWaitingCanBeDropped) {
    Restoring r;
    // Closed before the first run, so no copy exists yet and the restore can only wait.
    r.files.closeGate();
    r.model->run(r.job.id);
    ASSERT_TRUE(r.runner->start(r.place(), r.into(r.root / "lấy lại")));
    r.runner->cancel();
    // No event loop runs between the cancel and this check: dropping a waiting restore reports at
    // once.
    ASSERT_EQ(r.reports.size(), 1u);
    EXPECT_TRUE(r.reports[0].cancelled);
    EXPECT_FALSE(r.runner->busy());
    EXPECT_EQ(r.notifier.sent.back().title, QStringLiteral("Đã dừng khôi phục"));
    EXPECT_TRUE(r.history.runs(r.job.id).back().isRestore());
    r.files.openGate();
    // The end of the run is what would release a waiting restore, so only after it does a missing
    // file show that the restore was really dropped.
    ASSERT_TRUE(waitUntil([&] { return !r.model->isRunning(); }));
    EXPECT_FALSE(fs::exists(r.root / "lấy lại/thư mời.txt")) << "it never started";
}

// Each way round: a restore of the copy a run writes waits for the run, also when the copy is opened
// as one no job names; a due run of a copy a restore reads is not started, and runs once it ends.
TEST(RestoreRunner, ARunAndARestoreOfOneCopyNeverOverlap) {
    Restoring r;
    r.model->run(r.job.id);
    ASSERT_TRUE(waitUntil([&] { return !r.model->isRunning(); }));

    r.files.closeGate();
    writeFile(r.job.source / "mới.txt", "mới");
    r.model->run(r.job.id);
    ASSERT_TRUE(r.model->isRunning());
    const CopyPlace found{std::nullopt, QStringLiteral("Thư"), r.job.target(), std::nullopt};
    ASSERT_TRUE(r.runner->start(found, r.into(r.root / "lấy lại")));
    EXPECT_TRUE(r.runner->waiting()) << "the path is the running job's copy";
    r.files.openGate();
    ASSERT_TRUE(waitUntil([&] { return r.reports.size() == 1u; }));
    EXPECT_EQ(readFile(r.root / "lấy lại/thư mời.txt"), "mời");

    // Now the restore reads (held at its copy) and the job falls due.
    RestoreRunner gated(*r.model, r.notifier, &r.history, r.files, TrashOwner::ofThisProcess(r.root / "data-home"));
    bool done = false;
    QObject::connect(&gated, &RestoreRunner::finished, [&] { done = true; });
    r.model->mutate(r.job.id, [](BackupJob& j) {
        j.schedule = Schedule::hourly;
        j.lastRun = Clock::now() - std::chrono::hours(2);
    });
    const auto runsBefore = r.history.runs(r.job.id).size();
    r.files.closeGate();
    const int copies = r.files.copiesStarted();
    ASSERT_TRUE(gated.start(r.place(), r.into(r.root / "lần hai")));
    ASSERT_TRUE(waitUntil([&] { return r.files.copiesStarted() > copies; }));
    r.model->runDue();
    // Time for the look at the destination to answer, and a run to start if it were going to.
    EXPECT_FALSE(waitUntil([&] { return r.model->isRunning(); }, 500)) << "not while the restore reads the copy";
    r.model->run(r.job.id);
    EXPECT_FALSE(r.model->isRunning());
    EXPECT_EQ(r.model->waitingForRestore(), r.job.id);
    r.files.openGate();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_TRUE(waitUntil([&] { return r.history.runs(r.job.id).size() == runsBefore + 2; }));
    EXPECT_TRUE(r.history.runs(r.job.id).back().madeBackup()) << "the run that waited";
    EXPECT_FALSE(r.model->waitingForRestore());
}

}  // namespace
}  // namespace vek
