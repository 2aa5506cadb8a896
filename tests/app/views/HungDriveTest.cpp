// SPDX-License-Identifier: GPL-3.0-or-later
// A destination on a drive that stops answering (a FUSE drive held in its look-ups): the window,
// the due check, other jobs and a second launch all go on, and no look piles up on the drive.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <thread>

#include "ViewTestSupport.h"
#include "app/platform/SingleInstance.h"
#include "app/views/SmallWidgets.h"
#include "support/StallingDrive.h"

namespace vek {
namespace {

namespace fs = std::filesystem;
using test::job;
using test::waitUntil;

TEST(HungDrive, TheWindowAndOtherJobsGoOnWhileADestinationHangs) {
    test::StallingDrive drive;  // first: unmounted only after everything that looked at it is gone
    if (!drive.mounted()) GTEST_SKIP() << drive.skipReason();
    test::ViewFixture f;
    BackupJob hung = job(f.folder("Ảnh"), drive / "dest");  // daily and never ran: due
    BackupJob other = job(f.folder("Nhạc"), f.folder("usb"));
    test::writeFile(other.source / "1.txt", "one");
    f.show({hung, other});
    std::vector<Uuid> started;
    QObject::connect(f.model.get(), &BackupController::runningIDChanged, [&] {
        if (f.model->runningID()) started.push_back(*f.model->runningID());
    });
    auto hint = [&] { return f.in<QLabel>(hung.id, "hintLine")->isVisibleTo(f.card(hung.id)); };
    auto runnable = [&] { return f.in<QPushButton>(hung.id, "actionButton")->isEnabled(); };
    ASSERT_TRUE(runnable()) << "the drive answers at first";
    EXPECT_FALSE(hint());

    // The drive stops answering while the cards look again.
    drive.stall();
    f.view->recheck();
    ASSERT_TRUE(waitUntil([&] { return drive.held() == 1; }));
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(1);
    ASSERT_TRUE(waitUntil([&] { return ticks >= 3; })) << "the event loop keeps running";

    // Silent past the timeout: the card says the destination is not there.
    EXPECT_FALSE(hint()) << "still waiting for the answer";
    f.letLooksTimeOut();
    ASSERT_TRUE(waitUntil([&] { return hint(); }));
    EXPECT_FALSE(runnable());
    EXPECT_EQ(f.in<QPushButton>(hung.id, "actionButton")->toolTip(),
              QStringLiteral("Chưa thấy nơi lưu, hãy cắm ổ ngoài"));

    // The due check passes it over; the other job runs and records its result.
    f.model->runDue();
    ASSERT_TRUE(waitUntil([&] { return f.model->job(other.id)->lastRun && !f.model->isRunning(); }));
    EXPECT_EQ(f.model->job(other.id)->lastSuccess, true);
    EXPECT_EQ(test::readFile(f.root / "usb/Nhạc/1.txt"), "one");
    EXPECT_EQ(started, std::vector<Uuid>{other.id});
    EXPECT_FALSE(f.model->job(hung.id)->lastRun);

    // A second launch is still answered.
    const QString socket = QString::fromStdString((f.root / "instance.socket").string());
    SingleInstance first(socket);
    ASSERT_TRUE(first.listen());
    int reopened = 0;
    QObject::connect(&first, &SingleInstance::reopenRequested, [&] { ++reopened; });
    bool forwarded = false;
    std::thread second([&] { forwarded = SingleInstance(socket).forwardToRunningInstance(); });
    const bool answered = waitUntil([&] { return reopened == 1; });
    second.join();
    ASSERT_TRUE(answered);
    EXPECT_TRUE(forwarded);

    // However often the window and the due check ask, the hung look is not started again.
    f.view->recheck();
    f.model->runDue();
    f.settle();
    EXPECT_EQ(drive.held(), 1);
    EXPECT_TRUE(hint());

    // The drive answers again: so does the card.
    drive.release();
    ASSERT_TRUE(waitUntil([&] { return runnable(); }));
    EXPECT_FALSE(hint());

    // Quitting while a look hangs does not wait for it; its late answer goes nowhere.
    drive.stall();
    f.view->recheck();
    ASSERT_TRUE(waitUntil([&] { return drive.held() == 2; }));
    f.view.reset();
    f.model.reset();
    drive.release();
}

// A run whose drive stops answering (a dead server) says so on its card within seconds, the window
// goes on, and the run ends, and is recorded as it ended, when the drive answers again.
TEST(HungDrive, ARunWhoseDriveStopsAnsweringSaysSo) {
    test::StallingDrive drive;
    if (!drive.mounted()) GTEST_SKIP() << drive.skipReason();
    test::ViewFixture f;
    BackupJob hung = job(f.folder("Ảnh"), drive / "dest");
    hung.schedule = Schedule::manual;
    test::writeFile(hung.source / "1.txt", "one");
    f.show({hung});
    struct Release {
        test::StallingDrive& drive;
        ~Release() { drive.release(); }  // before the fixture waits for the run, whatever failed
    } release{drive};
    drive.stall();
    f.model->run(hung.id);
    ASSERT_TRUE(waitUntil([&] { return drive.held() >= 1; })) << "the run waits";
    // The look at the drive, once a second, falls silent past its time limit.
    const QString silent = QStringLiteral("Ổ đích không trả lời, đang đợi ổ…");
    ASSERT_TRUE(waitUntil([&] {
        f.letLooksTimeOut();
        return f.model->runningInfo() == silent;
    })) << f.model->runningInfo().toStdString();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.in<ElidedLabel>(hung.id, "runningInfo")->text(), silent) << "shown on the card";
    EXPECT_TRUE(f.in<QWidget>(hung.id, "runningRow")->isVisibleTo(f.card(hung.id)));
    EXPECT_TRUE(f.model->isRunning());

    drive.release();
    ASSERT_TRUE(waitUntil([&] { return !f.model->isRunning(); }));
    EXPECT_TRUE(f.model->job(hung.id)->lastRun);
    EXPECT_EQ(f.model->job(hung.id)->lastSuccess, false) << "nothing could be written there";
    EXPECT_NE(f.model->runningInfo(), silent);
}

}  // namespace
}  // namespace vek
