// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <QSignalSpy>
#include <QSysInfo>

#include "app/platform/SingleInstance.h"
#include "support/TempDir.h"

using namespace vek;

TEST(SingleInstance, ALaterLaunchAsksTheRunningOneToOpenItsWindow) {
    test::TempDir dir;
    const QString name = QString::fromStdString((dir / "vekbackup.socket").string());
    SingleInstance first(name);
    EXPECT_FALSE(first.forwardToRunningInstance());  // nobody is running yet
    ASSERT_TRUE(first.listen());
    QSignalSpy reopened(&first, &SingleInstance::reopenRequested);

    SingleInstance second(name);
    EXPECT_TRUE(second.forwardToRunningInstance());
    EXPECT_TRUE(reopened.wait(5000) || reopened.count() == 1);
    EXPECT_EQ(reopened.count(), 1);
}

TEST(SingleInstance, ASocketLeftByACrashedInstanceIsTakenOver) {
    test::TempDir dir;
    const QString name = QString::fromStdString((dir / "vekbackup.socket").string());
    test::writeFile(dir / "vekbackup.socket", "");  // stale: nobody listens
    SingleInstance instance(name);
    EXPECT_FALSE(instance.forwardToRunningInstance());
    EXPECT_TRUE(instance.listen());
}

namespace {
QString socketIn(const test::TempDir& dir) { return QString::fromStdString((dir / "vekbackup.socket").string()); }
}  // namespace

TEST(SingleInstance, TheLockHolderRunsAndALaterLaunchForwardsToIt) {
    test::TempDir dir;
    SingleInstance first(socketIn(dir));
    ASSERT_EQ(first.start(), SingleInstance::Start::first);
    QSignalSpy reopened(&first, &SingleInstance::reopenRequested);

    SingleInstance second(socketIn(dir));
    EXPECT_EQ(second.start(), SingleInstance::Start::forwarded);
    EXPECT_TRUE(reopened.wait(5000) || reopened.count() == 1);
    EXPECT_EQ(reopened.count(), 1);
}

TEST(SingleInstance, ALaunchNeverTakesTheSocketOfAnInstanceThatHoldsTheLock) {
    test::TempDir dir;
    // An instance that has taken the lock but does not listen (yet, or ever).
    QLockFile held(socketIn(dir) + QStringLiteral(".lock"));
    ASSERT_TRUE(held.tryLock(0));
    SingleInstance late(socketIn(dir));
    EXPECT_EQ(late.start(std::chrono::milliseconds(300)), SingleInstance::Start::unanswered);
    EXPECT_FALSE(QFile::exists(socketIn(dir)));  // it made no socket of its own
}

TEST(SingleInstance, ALockLeftByAProcessThatIsGoneIsTakenOver) {
    test::TempDir dir;
    // A lock file written by a process that has ended since (its pid, as Qt's lock files hold it).
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    test::writeFile(dir / "vekbackup.socket.lock", std::to_string(gone) + "\n" +
                                                       QCoreApplication::applicationName().toStdString() + "\n" +
                                                       QSysInfo::machineHostName().toStdString() + "\n");
    test::writeFile(dir / "vekbackup.socket", "");  // and its socket

    SingleInstance next(socketIn(dir));
    EXPECT_EQ(next.start(), SingleInstance::Start::first);
}
