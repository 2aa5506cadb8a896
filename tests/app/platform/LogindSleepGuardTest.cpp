// SPDX-License-Identifier: GPL-3.0-or-later
// The sleep lock against a stand-in logind on a private bus: what is asked for, and that the lock
// is let go when a run ends, however it ends; without logind, runs go on as before.
#include <gtest/gtest.h>

#include "app/model/BackupController.h"
#include "app/platform/LogindSleepGuard.h"
#include "support-qt/ControlledFileSystem.h"
#include "support-qt/PrivateBus.h"
#include "support-qt/RecordingNotifier.h"
#include "support-qt/StandInServices.h"
#include "support-qt/WaitUntil.h"
#include "support/RestedEngine.h"
#include "support/TempDir.h"

namespace vek {
namespace {

namespace fs = std::filesystem;
using test::missingTool;
using test::PrivateBus;
using test::StandInLogind;
using test::waitUntil;

class LogindSleepGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty answer means that the tool was found. The skip leaves SetUp before the bus is
        // started.
        if (QString tool = missingTool({"dbus-daemon"}); !tool.isEmpty())
            GTEST_SKIP() << tool.toStdString() << " is not installed (scripts/deps installs it)";
        ASSERT_TRUE(bus.start()) << "private bus did not start";
    }
    void TearDown() override {
        // A failed assertion can end a test with the gate still closed. Opening it first means no
        // copy is held back when the controller is destroyed. After a skip there is no controller,
        // and reset() does nothing.
        files.openGate();
        model.reset();
    }

    BackupController& makeModel(SleepGuard& guard, const std::vector<BackupJob>& jobs) {
        // The jobs must be on disk before the controller is built, because it gets them only
        // through a JobListFile on the same folder.
        JobListFile(root / "data").save(jobs);
        model = std::make_unique<BackupController>(
            JobListFile(root / "data"), restedEngine(files), notifier, [] { return Clock::now(); },
            BackupController::PrepareWorker{}, &guard);
        return *model;
    }
    // Without the file, the source folder is not created either, while the destination always is,
    // so a missing source is the one reason for the run to fail.
    BackupJob job(const std::string& sourceName, bool withFile) {
        BackupJob j;
        j.source = root / sourceName;
        if (withFile) test::writeFile(j.source / "a.txt", "a");
        j.destination = root / "usb";
        j.schedule = Schedule::manual;  // no due run starts between the test's own
        fs::create_directories(j.destination);
        return j;
    }
    bool waitForIdle() {
        return waitUntil([this] { return !model->isRunning(); });
    }

    PrivateBus bus;
    test::TempDir root;
    test::ControlledFileSystem files;
    test::RecordingNotifier notifier;
    // Declared last and so destroyed first, before the notifier, file system and folder it was
    // built with.
    std::unique_ptr<BackupController> model;
};

TEST_F(LogindSleepGuardTest, HeldWhileARunIsInProgressAndLetGoWhenItEndsEitherWay) {
    StandInLogind logind(bus.connectAgain(QStringLiteral("vek-test-logind")));
    ASSERT_TRUE(logind.registerOnBus());
    LogindSleepGuard guard(bus.bus());
    const BackupJob good = job("Ảnh gia đình", true);
    const BackupJob bad = job("Đã xoá", false);  // no source folder: the run fails
    auto& m = makeModel(guard, {good, bad});

    // Closed before the run starts, so the copy cannot finish before the lock has been looked at.
    files.closeGate();
    m.run(good.id);
    // The lock and the copy come about independently, so both are awaited before anything is
    // checked.
    ASSERT_TRUE(waitUntil([&] { return guard.isHeld() && files.copiesStarted() == 1; }));
    ASSERT_EQ(logind.calls.size(), 1u);
    const StandInLogind::Call& call = logind.calls[0];
    EXPECT_EQ(call.what.toStdString(), "sleep:idle");
    EXPECT_EQ(call.who.toStdString(), "VekBackup");
    // The reason given for the lock is the name of the job's source folder, non-ASCII letters
    // included.
    EXPECT_EQ(call.why.toStdString(), "Ảnh gia đình");
    EXPECT_EQ(call.mode.toStdString(), "block");
    EXPECT_FALSE(logind.released(call)) << "the lock must last as long as the run";
    files.openGate();
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(m.jobs()[0].lastSuccess, true);
    // logind sees the release only once the closing of the lock reaches it, which may be after the
    // run has ended.
    EXPECT_TRUE(waitUntil([&] { return logind.released(logind.calls[0]); }));
    EXPECT_FALSE(guard.isHeld());

    m.run(bad.id);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(m.jobs()[1].lastSuccess, false);
    // The request may still be on its way when the failed run is over, so calls[1] is read only
    // after the second call has arrived.
    ASSERT_TRUE(waitUntil([&] { return logind.calls.size() == 2; }));
    EXPECT_EQ(logind.calls[1].why.toStdString(), "Đã xoá");
    // The run may end before logind's answer arrives: the lock is then closed as it comes in.
    EXPECT_TRUE(waitUntil([&] { return logind.released(logind.calls[1]); }));
    EXPECT_FALSE(guard.isHeld());
}

TEST_F(LogindSleepGuardTest, ALockThatArrivesAfterReleaseIsClosedAtOnce) {
    StandInLogind logind(bus.connectAgain(QStringLiteral("vek-test-logind")));
    ASSERT_TRUE(logind.registerOnBus());
    LogindSleepGuard guard(bus.bus());
    guard.hold(QStringLiteral("A"));
    guard.release();  // before the event loop has seen the answer
    // The size is tested first, so calls[0] is not touched while the list is still empty.
    ASSERT_TRUE(waitUntil([&] { return logind.calls.size() == 1 && logind.released(logind.calls[0]); }));
    EXPECT_FALSE(guard.isHeld());
}

TEST_F(LogindSleepGuardTest, WithoutLogindRunsGoOnWithoutALock) {
    const QString nowhere = QStringLiteral("vek-test-no-system-bus");
    // No socket exists at this path, so the connection is never established, but Qt still keeps it
    // under the given name.
    QDBusConnection noBus = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/vek-bus"), nowhere);
    struct Case {
        const char* name;
        QDBusConnection* connection;
    };
    const Case cases[] = {{"a bus without logind", &bus.bus()}, {"no bus at all", &noBus}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogindSleepGuard guard(*c.connection);
        // The case's name is part of the source folder's name, as both rounds share one root.
        const BackupJob j = job(std::string("Nguồn ") + c.name, true);
        auto& m = makeModel(guard, {j});
        m.run(j.id);
        ASSERT_TRUE(waitForIdle());
        EXPECT_EQ(m.jobs()[0].lastSuccess, true);
        EXPECT_FALSE(guard.isHeld());
        // The controller holds a pointer to this round's guard, so it is destroyed before the
        // guard goes out of scope.
        model.reset();
    }
    QDBusConnection::disconnectFromBus(nowhere);
}

}  // namespace
}  // namespace vek
