#include <gtest/gtest.h>

#include <QSignalSpy>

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
