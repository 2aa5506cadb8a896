// SPDX-License-Identifier: GPL-3.0-or-later
// The controller on a real event loop with real folders: runs on the worker thread, what a finished
// run records and announces, cancelling, one run at a time, due chains, adding and removing jobs.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sys/mount.h>

#include <deque>
#include <memory>
#include <thread>

#include "app/model/BackupController.h"
#include "app/model/QtText.h"
#include "app/platform/ThreadPriority.h"
#include "core/lang/Translate.h"
#include "core/store/JobCodec.h"
#include "support-qt/ControlledFileSystem.h"
#include "support-qt/RecordingNotifier.h"
#include "support-qt/WaitUntil.h"
#include "support/CloudDrive.h"
#include "support/LoopMount.h"
#include "support/MountsWithRoots.h"
#include "support/RestedEngine.h"
#include "support/StallingDrive.h"
#include "support/TempDir.h"

namespace vek {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::readFile;
using test::waitUntil;
using test::writeFile;

class BackupControllerTest : public ::testing::Test {
protected:
    void TearDown() override {
        files.openGate();  // a held copy would keep the model's destructor waiting
        model.reset();
    }

    BackupController& makeModel(const std::vector<BackupJob>& jobs = {},
                                const MountTable& mounts = systemMountTable()) {
        if (!jobs.empty()) JobListFile(data).save(jobs);
        model = std::make_unique<BackupController>(
            JobListFile(data), restedEngine(files, mounts), notifier, [] { return Clock::now(); },
            &lowerCurrentThreadPriority);
        // A clock that stands still: however slow the machine, no look at these folders falls silent.
        model->folderLooks().looks().setClock([] { return std::chrono::steady_clock::time_point(); });
        QObject::connect(model.get(), &BackupController::runFinished,
                         [this](const Uuid& id) { finished.push_back(id); });
        return *model;
    }

    // What the window does with two chosen folders: has the pair checked, then adds the job or
    // shows why not.
    bool addJob(const fs::path& source, const fs::path& destination) {
        return model->checkPair(source, destination, model.get(), [this](const BackupController::PairCheck& found) {
            if (found)
                model->add(*found);
            else
                model->setMessage(found.error());
        });
    }

    // A folder holding the named files.
    fs::path folder(const std::string& name, std::initializer_list<const char*> fileNames = {}) {
        fs::create_directories(root / name);
        for (const char* f : fileNames) writeFile(root / name / f, std::string("content of ") + f);
        return root / name;
    }

    static BackupJob job(const fs::path& source, const fs::path& destination, Schedule schedule = Schedule::daily,
                         std::optional<TimePoint> lastRun = std::nullopt) {
        BackupJob j;
        j.source = source;
        j.destination = destination;
        j.schedule = schedule;
        // Whole seconds, so the value survives the file unchanged.
        if (lastRun) j.lastRun = std::chrono::time_point_cast<std::chrono::seconds>(*lastRun);
        return j;
    }

    // No run, and no look at the disk that could start one (the due check between two runs).
    bool waitForIdle() {
        return waitUntil([this] { return !model->isRunning() && !model->folderLooks().looks().busy(); });
    }
    std::vector<BackupJob> onDisk() { return JobListFile(data).load().jobs; }

    test::TempDir root;
    fs::path data = root / "data";
    test::ControlledFileSystem files;
    test::RecordingNotifier notifier;
    std::vector<Uuid> finished;
    // Drive roots of the tests' own; a member, so that it outlives every look of the model.
    test::MountsWithRoots mediaMounts{{(root / "media").string()}};
    std::unique_ptr<BackupController> model;
};

TEST_F(BackupControllerTest, ManualRunCopiesReportsProgressAndRecordsTheResult) {
    auto a = job(folder("Ảnh", {"1.jpg", "2.jpg"}), folder("usb"));
    auto& m = makeModel({a});
    std::vector<QString> infos;
    QObject::connect(&m, &BackupController::runningInfoChanged, [&] { infos.push_back(m.runningInfo()); });

    const int mainNice = ::getpriority(PRIO_PROCESS, 0);
    const TimePoint before = Clock::now();
    m.run(a.id);
    EXPECT_EQ(m.runningID(), a.id);
    ASSERT_TRUE(waitForIdle());

    EXPECT_EQ(readFile(root / "usb/Ảnh/1.jpg"), "content of 1.jpg");
    // Copied away from the main thread, at low CPU and I/O priority (best effort, level 7).
    const auto copier = files.lastCopyThread();
    EXPECT_NE(copier.id, std::this_thread::get_id());
    EXPECT_GE(copier.nice, 10);
    EXPECT_EQ(copier.ioPriority, (2 << 13) | 7);
    EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), mainNice);  // the window's thread keeps its priority
    // Progress is coalesced: the first file's line may or may not be shown, the exact last count is.
    ASSERT_GE(infos.size(), 3u);
    ASSERT_LE(infos.size(), 4u);
    EXPECT_EQ(infos.front(), qs(L("Đang kiểm tra file…")));
    if (infos.size() == 4) {
        EXPECT_TRUE(infos[1].startsWith(QStringLiteral("Đã chép 1 file · "))) << infos[1].toStdString();
    }
    const QString& last = infos[infos.size() - 2];
    EXPECT_TRUE(last.startsWith(QStringLiteral("Đã chép 2 file · "))) << last.toStdString();
    EXPECT_EQ(infos.back(), QString());
    EXPECT_FALSE(m.runningID());

    const BackupJob& done = m.jobs()[0];
    ASSERT_TRUE(done.lastRun);
    EXPECT_GE(*done.lastRun, before);
    EXPECT_EQ(done.lastSuccess, true);
    ASSERT_TRUE(done.lastResult);
    ASSERT_EQ(notifier.sent.size(), 1u);
    EXPECT_EQ(notifier.sent[0].title, QStringLiteral("Đã sao lưu Ảnh"));
    EXPECT_EQ(notifier.sent[0].body, qs(*done.lastResult));
    EXPECT_FALSE(notifier.sent[0].sound);
    EXPECT_EQ(onDisk(), m.jobs());
    EXPECT_EQ(finished, std::vector<Uuid>{a.id});
}

// The rules of a finished run are RunOutcome's table; these rows check the controller's part on
// real folders: the engine's error, the look at the destination, the record and the notifier.
TEST_F(BackupControllerTest, OutcomeDecidesNotificationAndRecordedTime) {
    struct Case {
        const char* name;
        bool destinationPresent;
        bool notified;  // with the failure's title and sound
        bool lastRunKept;
    };
    const Case cases[] = {
        {"automatic, error, destination present", true, true, false},
        {"automatic, error, destination absent", false, false, true},
    };
    const TimePoint old = Clock::now() - 30 * 24h;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = "case" + std::to_string(n++);
        // The source is missing in the first row, the destination in the second: both runs fail.
        fs::path source = c.destinationPresent ? root / dir / "Ảnh" : folder(dir + "/Ảnh", {"a.txt"});
        fs::path destination = c.destinationPresent ? folder(dir + "/usb") : root / dir / "gone";
        auto j = job(source, destination, Schedule::daily, old);

        notifier.sent.clear();
        data = root / dir / "data";
        auto& m = makeModel({j});
        m.run(j.id, true);
        ASSERT_TRUE(waitForIdle());

        const BackupJob& done = m.jobs()[0];
        ASSERT_TRUE(done.lastResult);
        EXPECT_EQ(done.lastSuccess, false);
        if (c.lastRunKept) {
            EXPECT_EQ(done.lastRun, j.lastRun);
        } else {
            ASSERT_TRUE(done.lastRun);
            EXPECT_GT(*done.lastRun, old + 24h);
        }
        if (c.destinationPresent) {
            EXPECT_EQ(*done.lastResult, L("Không thấy thư mục gốc %@", source.string()));
        }
        if (c.notified) {
            ASSERT_EQ(notifier.sent.size(), 1u);
            EXPECT_EQ(notifier.sent[0].title, QStringLiteral("Chưa sao lưu được Ảnh"));
            EXPECT_EQ(notifier.sent[0].body, qs(*done.lastResult));
            EXPECT_TRUE(notifier.sent[0].sound);
        } else {
            EXPECT_TRUE(notifier.sent.empty());
        }
        EXPECT_EQ(onDisk(), m.jobs());
        model.reset();
    }
}

TEST_F(BackupControllerTest, CancelStopsTheRunAndOnlyOneRunsAtATime) {
    auto a = job(folder("A", {"1", "2", "3"}), folder("usb"), Schedule::manual);
    auto b = job(folder("B", {"1"}), folder("usb"), Schedule::manual);
    auto& m = makeModel({a, b});

    files.closeGate();
    m.run(a.id);
    ASSERT_TRUE(waitUntil([&] { return files.copiesStarted() >= 1; }));
    m.run(b.id);  // dropped, not queued
    m.runDue();   // nothing is due, and a run is in progress anyway
    EXPECT_EQ(m.runningID(), a.id);

    m.cancel();
    EXPECT_EQ(m.runningID(), a.id);  // stays running until the engine has returned
    files.openGate();
    ASSERT_TRUE(waitForIdle());

    EXPECT_EQ(finished, std::vector<Uuid>{a.id});
    EXPECT_EQ(m.jobs()[0].lastResult, L("Đã dừng giữa chừng"));
    EXPECT_EQ(m.jobs()[0].lastSuccess, false);
    EXPECT_FALSE(m.jobs()[1].lastRun);
    ASSERT_EQ(notifier.sent.size(), 1u);
    EXPECT_EQ(notifier.sent[0].title, QStringLiteral("Chưa sao lưu được A"));
    EXPECT_EQ(notifier.sent[0].body, qs(L("Đã dừng giữa chừng")));
    EXPECT_TRUE(notifier.sent[0].sound);

    // A cancel with nothing running does not stop the next run.
    m.cancel();
    m.run(b.id);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(m.jobs()[1].lastSuccess, true);
    EXPECT_TRUE(fs::exists(root / "usb/B/1"));
}

// Quitting during a run: the engine is stopped and waited for; the stopped run is neither recorded
// nor announced (the job stays due for the next start), and no other run starts after it.
TEST_F(BackupControllerTest, QuittingStopsTheRunWaitsForItAndStartsNothingMore) {
    const TimePoint old = Clock::now() - 30 * 24h;
    auto a = job(folder("A", {"1", "2", "3"}), folder("usb"), Schedule::daily, old);
    auto b = job(folder("B", {"1"}), folder("usb2"), Schedule::daily, old);
    auto& m = makeModel({a, b});

    files.closeGate();
    m.run(a.id);
    ASSERT_TRUE(waitUntil([&] { return files.copiesStarted() >= 1; }));
    m.cancel();  // set before the gate opens, so the engine stops after the file it holds
    std::thread opener([this] { files.openGate(); });
    EXPECT_TRUE(m.cancelAndWait(60s));
    opener.join();
    const int started = files.copiesStarted();

    QCoreApplication::processEvents();  // the worker's end, queued before it returned, is dropped
    EXPECT_TRUE(finished.empty());
    EXPECT_TRUE(notifier.sent.empty());
    EXPECT_EQ(m.jobs()[0].lastRun, a.lastRun);
    EXPECT_EQ(onDisk(), (std::vector<BackupJob>{a, b}));
    int copied = 0;
    for (const char* name : {"1", "2", "3"}) copied += fs::exists(root / "usb/A" / name) ? 1 : 0;
    // The files held at the gate, at most: one a thread that writes copies (the workers, and the
    // run's own thread, which writes rather than wait for a worker).
    const int workers = static_cast<int>(vek::test::copyWorkersInTests());
    EXPECT_LE(copied, workers > 1 ? workers + 1 : 1);
    // b is due, but nothing starts any more.
    m.runDue();
    m.run(b.id);
    EXPECT_FALSE(fs::exists(root / "usb2/B"));
    EXPECT_EQ(files.copiesStarted(), started);
}

TEST_F(BackupControllerTest, QuittingGivesUpOnAnEngineThatDoesNotReturn) {
    auto a = job(folder("A", {"1", "2"}), folder("usb"), Schedule::manual);
    auto& m = makeModel({a});

    files.closeGate();  // held until TearDown: the engine never returns while the test waits
    m.run(a.id);
    ASSERT_TRUE(waitUntil([&] { return files.copiesStarted() >= 1; }));
    EXPECT_FALSE(m.cancelAndWait(10ms));
    EXPECT_EQ(m.runningID(), a.id);
    EXPECT_TRUE(notifier.sent.empty());
    // TearDown opens the gate, and destroying the controller then joins the worker.
}

TEST_F(BackupControllerTest, QuittingWithNothingRunningReturnsAtOnce) {
    auto& m = makeModel({});
    EXPECT_TRUE(m.cancelAndWait(0ms));
}

TEST_F(BackupControllerTest, RunUnknownIdChangesNothing) {
    auto& m = makeModel({job(folder("A"), folder("usb"))});
    int signals = 0;
    QObject::connect(&m, &BackupController::runningIDChanged, [&] { ++signals; });
    m.run(Uuid::random());
    EXPECT_FALSE(m.isRunning());
    EXPECT_EQ(signals, 0);
}

TEST_F(BackupControllerTest, EditedJobKeepsTheEditAndRemovedJobStaysRemoved) {
    auto a = job(folder("A", {"1", "2"}), folder("usb"), Schedule::manual);
    auto b = job(folder("B", {"1"}), folder("usb"), Schedule::manual);
    auto& m = makeModel({a, b});

    // Edited during its run: the run used the old values; only the result fields are written.
    files.closeGate();
    m.run(a.id);
    ASSERT_TRUE(waitUntil([&] { return files.copiesStarted() >= 1; }));
    m.mutate(a.id, [](BackupJob& j) {
        j.schedule = Schedule::weekly;
        j.mirrorDeletions = true;
    });
    files.openGate();
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(m.jobs()[0].schedule, Schedule::weekly);
    EXPECT_TRUE(m.jobs()[0].mirrorDeletions);
    EXPECT_EQ(m.jobs()[0].lastSuccess, true);
    EXPECT_EQ(onDisk(), m.jobs());

    // Removed during its run: the run ends, nothing is recorded or saved, and the end of the run
    // still starts the next due job (b, due now that it is daily and never ran).
    m.mutate(b.id, [](BackupJob& j) { j.schedule = Schedule::daily; });
    files.closeGate();
    const int copiesBefore = files.copiesStarted();
    m.run(a.id);
    ASSERT_TRUE(waitUntil([&] { return files.copiesStarted() > copiesBefore; }));
    m.remove(a.id);
    const std::string afterRemove = readFile(data / "VekBackup/jobs.json");
    files.letThrough(2);  // a's two files; b's copy waits at the gate
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return m.runningID() == b.id; }));
    ASSERT_EQ(m.jobs().size(), 1u);
    EXPECT_EQ(m.jobs()[0].id, b.id);
    EXPECT_EQ(readFile(data / "VekBackup/jobs.json"), afterRemove);

    files.openGate();
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(finished, (std::vector<Uuid>{a.id, a.id, b.id}));
    EXPECT_EQ(m.runningInfo(), QString());
    EXPECT_EQ(m.jobs()[0].lastSuccess, true);
    EXPECT_EQ(onDisk(), m.jobs());
}

TEST_F(BackupControllerTest, DueJobsRunOneAfterAnotherAndMissingDestinationsArePassedOver) {
    const TimePoint longAgo = Clock::now() - 10 * 24h;
    auto manual = job(folder("M", {"1"}), folder("usb"), Schedule::manual);
    auto recent = job(folder("R", {"1"}), folder("usb"), Schedule::daily, Clock::now() - 1h);
    auto away = job(folder("W", {"1"}), root / "unplugged", Schedule::hourly, longAgo);
    auto a = job(folder("A", {"1"}), folder("usb"), Schedule::daily, longAgo);
    auto b = job(folder("B", {"1"}), folder("usb2"), Schedule::weekly);
    auto& m = makeModel({manual, recent, away, a, b});
    std::vector<Uuid> started;
    QObject::connect(&m, &BackupController::runningIDChanged, [&] {
        if (m.runningID()) started.push_back(*m.runningID());
    });

    m.runDue();
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 2 && !m.isRunning(); }));
    EXPECT_EQ(started.front(), a.id);
    EXPECT_EQ(finished, (std::vector<Uuid>{a.id, b.id}));
    EXPECT_EQ(notifier.sent.size(), 2u);

    const auto& jobs = m.jobs();
    EXPECT_FALSE(jobs[0].lastRun);
    EXPECT_EQ(jobs[1].lastRun, recent.lastRun);
    EXPECT_EQ(jobs[2], away);  // passed over silently, still due
    EXPECT_TRUE(jobs[2].isDue());
    EXPECT_EQ(jobs[3].lastSuccess, true);
    EXPECT_EQ(jobs[4].lastSuccess, true);

    // The drive comes back: the next check runs it.
    fs::create_directories(root / "unplugged");
    m.runDue();
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 3 && !m.isRunning(); }));
    EXPECT_EQ(finished.back(), away.id);
    EXPECT_EQ(m.jobs()[2].lastSuccess, true);

    // Nothing is due any more.
    m.runDue();
    EXPECT_FALSE(m.isRunning());
    EXPECT_FALSE(m.folderLooks().looks().busy());  // nothing due, nothing to look at
}

// A stick unplugged leaves its folder below /media: at start the overdue job is not run onto the
// computer's own disk, and a manual run says the drive is not connected. A new job there asks first.
TEST_F(BackupControllerTest, ALeftoverDriveFolderIsNoDriveForDueOrManualRuns) {
    const test::MountsWithRoots& mounts = mediaMounts;
    auto stick = job(folder("Ảnh", {"1.jpg"}), folder("media/STICK"), Schedule::hourly, Clock::now() - 48h);
    stick.lastSuccess = true;
    stick.lastResult = "Xong";
    stick.drive = DriveIdentity{"4A2B-11CD", "/dev/sdb1", "exfat", (root / "media/STICK").string(), ""};
    auto fresh = job(folder("Thư", {"t.txt"}), folder("media/OTHER"));
    auto& m = makeModel({stick, fresh}, mounts);
    std::vector<QString> questions;
    QObject::connect(&m, &BackupController::newCopyAsked,
                     [&](const Uuid&, const QString& question) { questions.push_back(question); });

    m.runDue();  // what the check after start does
    ASSERT_TRUE(waitForIdle());
    EXPECT_TRUE(finished.empty());
    EXPECT_TRUE(notifier.sent.empty());
    EXPECT_EQ(m.jobs()[0], stick) << "nothing recorded: still due, still its last result";
    EXPECT_EQ(m.folderLooks().destination(stick), JobFolderLooks::State::absent);
    EXPECT_EQ(m.folderLooks().destination(fresh), JobFolderLooks::State::asks);

    m.run(stick.id);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(m.jobs()[0].lastResult, "Chưa thấy nơi lưu STICK. Nếu là ổ ngoài, hãy cắm ổ vào.");
    EXPECT_EQ(m.jobs()[0].lastSuccess, false);
    EXPECT_TRUE(fs::is_empty(root / "media/STICK")) << "written onto the computer's own disk";
    EXPECT_TRUE(questions.empty());

    // The new job's first run asks, records nothing; told to, it copies, and remembers the drive.
    m.run(fresh.id);
    ASSERT_TRUE(waitForIdle());
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(questions[0].startsWith(QStringLiteral("Thư mục "))) << questions[0].toStdString();
    EXPECT_EQ(m.jobs()[1], fresh);
    EXPECT_TRUE(fs::is_empty(root / "media/OTHER"));
    m.run(fresh.id, false, BackupEngine::NewCopy::allowed);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(readFile(root / "media/OTHER/Thư/t.txt"), "content of t.txt");
    EXPECT_EQ(m.jobs()[1].lastSuccess, true);
    ASSERT_TRUE(m.jobs()[1].drive);
    EXPECT_EQ(fs::path(m.jobs()[1].drive->mountPoint) / m.jobs()[1].drive->within, fs::canonical(root / "media/OTHER"));
    EXPECT_EQ(onDisk()[1].drive, m.jobs()[1].drive);
    m.run(fresh.id);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(questions.size(), 1u) << "its copy is there now";

    // Chosen in the window, such a folder is taken; its first run asks.
    ASSERT_TRUE(addJob(folder("Nhạc", {"n.mp3"}), folder("media/NEW")));
    ASSERT_TRUE(waitUntil([&] { return m.jobs().size() == 3 && questions.size() == 2; }));
    EXPECT_FALSE(m.hasMessage());
    EXPECT_TRUE(fs::is_empty(root / "media/NEW"));
    EXPECT_TRUE(waitForIdle());
}

// The desktop mounts the stick at "STICK1" while "STICK" is still there, empty: the due run finds the
// drive by what it remembers and its copy there, writes there, and says so.
TEST_F(BackupControllerTest, TheDriveMountedAtAnotherPathIsFollowed) {
    test::LoopMount drive(test::DriveKind::ext4);
    if (!drive.mounted()) GTEST_SKIP() << drive.skipReason();
    const test::MountsWithRoots& mounts = mediaMounts;
    const fs::path stick = folder("media/STICK"), stick1 = folder("media/STICK1");
    ASSERT_EQ(::mount(drive.path().c_str(), stick.c_str(), nullptr, MS_BIND, nullptr), 0);
    drive.detach();  // mounted at "STICK" alone
    auto a = job(folder("Ảnh", {"1.jpg"}), stick, Schedule::hourly);
    auto& m = makeModel({a}, mounts);
    m.run(a.id);
    ASSERT_TRUE(waitForIdle());
    ASSERT_EQ(m.jobs()[0].lastSuccess, true);
    ASSERT_TRUE(m.jobs()[0].drive);

    ASSERT_EQ(::mount(stick.c_str(), stick1.c_str(), nullptr, MS_BIND, nullptr), 0);
    ::umount2(stick.c_str(), MNT_DETACH);
    writeFile(root / "Ảnh/2.jpg", "new");
    m.mutate(a.id, [](BackupJob& j) { j.lastRun = Clock::now() - 2h; });
    notifier.sent.clear();
    m.runDue();
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 2 && !m.isRunning(); }));
    EXPECT_EQ(m.jobs()[0].destination, stick1);
    EXPECT_EQ(onDisk()[0].destination, stick1);
    EXPECT_EQ(readFile(stick1 / "Ảnh/2.jpg"), "new");
    EXPECT_TRUE(fs::is_empty(stick)) << "nothing onto the computer's own disk";
    EXPECT_TRUE(std::any_of(notifier.sent.begin(), notifier.sent.end(), [](const auto& sent) {
        return sent.title == QStringLiteral("Ổ của Ảnh được gắn ở chỗ khác");
    }));
    ::umount2(stick1.c_str(), MNT_DETACH);
}

TEST_F(BackupControllerTest, TheFirstRunOnADriveThatKeepsNoPermissionsIsRemembered) {
    test::CloudDrive drive({.keepsModes = false});
    if (!drive.mounted()) GTEST_SKIP() << drive.skipReason();
    auto a = job(folder("Thư", {"a.txt"}), drive.path(), Schedule::manual);
    auto b = job(folder("Nhạc", {"b.txt"}), folder("usb"), Schedule::manual);
    auto& m = makeModel({a, b});
    m.run(a.id);
    ASSERT_TRUE(waitForIdle());
    ASSERT_EQ(m.jobs()[0].lastSuccess, true);
    const auto first = m.jobs()[0].permissionsLostAt;
    ASSERT_TRUE(first);
    EXPECT_EQ(first, m.jobs()[0].lastRun);
    EXPECT_TRUE(onDisk()[0].permissionsLostAt);

    // The next run still finds it, and is no longer the first.
    std::this_thread::sleep_for(10ms);
    m.run(a.id);
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 2 && !m.isRunning(); }));
    EXPECT_EQ(m.jobs()[0].permissionsLostAt, first);
    EXPECT_NE(m.jobs()[0].lastRun, first);

    // A drive that keeps them is never said to lose them.
    m.run(b.id);
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 3 && !m.isRunning(); }));
    ASSERT_EQ(m.jobs()[1].lastSuccess, true);
    EXPECT_FALSE(m.jobs()[1].permissionsLostAt);
}

TEST_F(BackupControllerTest, AddedJobRunsAndOneAddedDuringARunStartsAfterIt) {
    auto& m = makeModel();
    folder("x/Photos", {"p.jpg"});

    files.closeGate();  // holds the first run while a second job is added
    ASSERT_TRUE(addJob(root / "x/Photos", folder("usb")));
    EXPECT_TRUE(m.checkingPair());
    EXPECT_FALSE(addJob(root / "x/Photos", root / "usb")) << "one check at a time";
    ASSERT_TRUE(waitUntil([&] { return m.jobs().size() == 1; }));
    const BackupJob added = m.jobs()[0];
    EXPECT_EQ(added.source, root / "x/Photos");
    EXPECT_EQ(added.destination, root / "usb");
    EXPECT_EQ(added.schedule, Schedule::daily);
    EXPECT_FALSE(added.mirrorDeletions);
    EXPECT_TRUE(added.keepVersions);
    EXPECT_FALSE(added.lastRun || added.lastResult || added.lastSuccess);
    EXPECT_EQ(onDisk(), m.jobs());
    EXPECT_EQ(m.runningID(), added.id);

    // A second job while the first runs is added, and starts when the first run ends.
    ASSERT_TRUE(waitUntil([&] { return files.copiesStarted() >= 1; }));
    ASSERT_TRUE(addJob(folder("y/Music", {"m.mp3"}), root / "usb"));  // same destination, another name
    ASSERT_TRUE(waitUntil([&] { return m.jobs().size() == 2; }));
    files.openGate();
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 2 && !m.isRunning(); }));
    EXPECT_EQ(finished, (std::vector<Uuid>{added.id, m.jobs()[1].id}));
    EXPECT_TRUE(fs::exists(root / "usb/Music/m.mp3"));
    EXPECT_FALSE(m.hasMessage());
}

TEST_F(BackupControllerTest, AddJobRefusesATargetInUseOrAPairThatFailsTheChecks) {
    auto& m = makeModel({job(folder("x/Photos"), folder("usb"), Schedule::manual)});
    fs::create_directory_symlink(root / "usb", root / "usb-link");
    struct Case {
        const char* name;
        fs::path source;
        fs::path destination;
        std::string message;
    };
    const Case cases[] = {
        {"same name", folder("y/Photos"), root / "usb", L("Nơi lưu này đang được dùng cho một việc sao lưu khác.")},
        {"same name in another case", folder("z/photos"), root / "usb/./",
         L("Nơi lưu này đang được dùng cho một việc sao lưu khác.")},
        {"same folder through a link", folder("w/Photos"), root / "usb-link",
         L("Nơi lưu này đang được dùng cho một việc sao lưu khác.")},
        {"destination inside the source", folder("docs"), folder("docs/inner"),
         L("Nơi lưu không được nằm bên trong thư mục cần sao lưu.")},
        {"destination missing", folder("docs"), root / "nowhere",
         L("Chưa thấy nơi lưu %@. Nếu là ổ ngoài, hãy cắm ổ vào.", std::string("nowhere"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m.clearMessage();
        ASSERT_TRUE(addJob(c.source, c.destination));
        ASSERT_TRUE(waitUntil([&] { return m.hasMessage(); }));
        EXPECT_EQ(m.messageText(), qs(c.message));
        EXPECT_EQ(m.jobs().size(), 1u);
        EXPECT_FALSE(m.isRunning());
    }
}

// A destination on a drive that stops answering: the pair is refused once the look falls silent,
// and choosing it again neither waits nor starts a second look on the drive.
TEST_F(BackupControllerTest, AddJobOnADriveThatDoesNotAnswerIsRefusedWithoutPilingUpLooks) {
    test::StallingDrive drive;
    if (!drive.mounted()) GTEST_SKIP() << drive.skipReason();
    auto& m = makeModel();
    std::chrono::steady_clock::time_point clock;
    m.folderLooks().looks().setClock([&] { return clock; });
    const QString silent = qs(L("Thư mục đã chọn không trả lời. Hãy thử lại khi ổ sẵn sàng."));

    drive.stall();
    ASSERT_TRUE(addJob(folder("Ảnh"), drive / "dest"));
    ASSERT_TRUE(waitUntil([&] { return drive.held() == 1; }));
    EXPECT_FALSE(m.hasMessage()) << "still waiting for the answer";
    clock += 3s;
    m.folderLooks().looks().checkTimeouts();
    ASSERT_TRUE(waitUntil([&] { return m.hasMessage(); }));
    EXPECT_EQ(m.messageText(), silent);
    EXPECT_TRUE(m.jobs().empty());

    m.clearMessage();
    ASSERT_TRUE(addJob(root / "Ảnh", drive / "dest"));
    ASSERT_TRUE(waitUntil([&] { return m.hasMessage(); }));
    EXPECT_EQ(m.messageText(), silent);
    EXPECT_EQ(drive.held(), 1);
    EXPECT_EQ(m.folderLooks().looks().inFlight(), 1);

    // The late answer adds nothing; the look is over before the test's file system goes.
    drive.release();
    ASSERT_TRUE(waitUntil([&] { return m.folderLooks().looks().inFlight() == 0; }));
    EXPECT_TRUE(m.jobs().empty());
}

TEST_F(BackupControllerTest, RemoveAndMutateWriteTheFileOnlyWhenTheyShould) {
    auto a = job(folder("A"), folder("usb"), Schedule::manual);
    auto b = job(folder("B"), folder("usb"), Schedule::manual);
    writeFile(data / "VekBackup/jobs.json", "[ " + encodeJob(a).dump(2) + ",\n" + encodeJob(b).dump(2) + " ]\n");
    auto& m = makeModel();
    ASSERT_EQ(m.jobs().size(), 2u);
    int changes = 0;
    QObject::connect(&m, &BackupController::jobsChanged, [&] { ++changes; });

    const std::string foreign = readFile(data / "VekBackup/jobs.json");
    m.mutate(Uuid::random(), [](BackupJob& j) { j.schedule = Schedule::hourly; });
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(readFile(data / "VekBackup/jobs.json"), foreign);

    m.remove(Uuid::random());  // still rewrites the unchanged list, in our own form
    EXPECT_EQ(readFile(data / "VekBackup/jobs.json"), encodeJobList({a, b}));

    m.remove(a.id);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(onDisk(), std::vector<BackupJob>{b});
    EXPECT_TRUE(fs::exists(root / "A"));
}

TEST_F(BackupControllerTest, DamagedListIsReportedAndTheNextJobStartsAFreshList) {
    writeFile(data / "VekBackup/jobs.json", "");
    auto& m = makeModel();
    ASSERT_TRUE(m.hasMessage());
    EXPECT_TRUE(m.messageText().contains(qs((data / "VekBackup/jobs.corrupt-").string())));
    EXPECT_TRUE(m.jobs().empty());

    m.clearMessage();
    EXPECT_FALSE(m.hasMessage());
    ASSERT_TRUE(addJob(folder("A", {"1"}), folder("usb")));
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1 && !m.isRunning(); }));
    EXPECT_EQ(onDisk(), m.jobs());
    std::vector<fs::path> backups;
    for (const auto& e : fs::directory_iterator(data / "VekBackup"))
        if (e.path().filename().string().starts_with("jobs.corrupt-")) backups.push_back(e.path());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(fs::file_size(backups[0]), 0u);
}

}  // namespace
}  // namespace vek
