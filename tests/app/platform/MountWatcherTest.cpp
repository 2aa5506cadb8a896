// SPDX-License-Identifier: GPL-3.0-or-later
// The mount watcher on a real event loop, alone and feeding the due-run triggers. Existing mounts
// must not be reported: the first report has to name the new mount alone; unmounts are reported apart.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QCoreApplication>

#include "app/model/BackupController.h"
#include "app/model/DueRunTriggers.h"
#include "app/platform/MountWatcher.h"
#include "support-qt/RecordingNotifier.h"
#include "support-qt/WaitUntil.h"
#include "support/RestedEngine.h"
#include "support/TempDir.h"

namespace vek {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

TEST(MountWatcher, ReportsNewMountsAndUnmounts) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    test::TempDir root;
    const std::filesystem::path point = root / "drive";
    std::filesystem::create_directory(point);

    MountWatcher watcher;
    std::vector<QString> seen;
    // Other tests may mount drives of their own meanwhile: count only the mounts made here.
    const QString mine = QString::fromStdString(root.path().string()) + QLatin1Char('/');
    QObject::connect(&watcher, &MountWatcher::mounted, [&](const QString& path) {
        if (path.startsWith(mine)) seen.push_back(path);
    });
    QObject::connect(&watcher, &MountWatcher::unmounted, [&](const QString& path) {
        if (path.startsWith(mine)) seen.push_back(QStringLiteral("gone: ") + path);
    });
    const QString drive = QString::fromStdString(point.string());

    if (::mount("none", point.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    const bool reported = waitUntil([&] { return !seen.empty(); });
    ::umount(point.c_str());  // before any assertion can leave it mounted
    ASSERT_TRUE(reported);
    EXPECT_EQ(seen, std::vector<QString>{drive});

    // The unmount is reported as such, and the next mount after it.
    ASSERT_TRUE(waitUntil([&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen, (std::vector<QString>{drive, QStringLiteral("gone: ") + drive}));
    const std::filesystem::path other = root / "other";
    std::filesystem::create_directory(other);
    ASSERT_EQ(::mount("none", other.c_str(), "tmpfs", 0, "size=1m"), 0);
    const bool again = waitUntil([&] { return seen.size() >= 3; });
    ::umount(other.c_str());
    ASSERT_TRUE(again);
    EXPECT_EQ(seen,
              (std::vector<QString>{drive, QStringLiteral("gone: ") + drive, QString::fromStdString(other.string())}));
}

TEST(MountWatcher, DueJobOnAFreshlyMountedDriveStarts) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    test::TempDir root;
    const std::filesystem::path drive = root / "drive";
    std::filesystem::create_directory(drive);
    test::writeFile(root / "Ảnh/1.jpg", "1");

    BackupJob job;
    job.source = root / "Ảnh";
    job.destination = drive / "backups";  // exists only while the drive is mounted
    JobListFile(root / "data").save({job});
    test::RecordingNotifier notifier;
    BackupController model(JobListFile(root / "data"), vek::test::restedEngine(), notifier);
    MountWatcher watcher;
    DueRunTriggers triggers([&] { model.runDue(); }, {.repeat = 1h, .startup = 1h, .afterMount = 300ms});
    QObject::connect(&watcher, &MountWatcher::mounted, &triggers, &DueRunTriggers::volumeMounted);
    triggers.arm();

    model.runDue();  // the drive is away: nothing starts
    ASSERT_TRUE(waitUntil([&] { return !model.folderLooks().looks().busy(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(model.isRunning());

    if (::mount("none", drive.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    std::filesystem::create_directory(job.destination);
    const bool ran = waitUntil([&] { return model.jobs()[0].lastSuccess.has_value() && !model.isRunning(); });
    const bool copied = std::filesystem::exists(job.destination / "Ảnh/1.jpg");
    ::umount(drive.c_str());
    ASSERT_TRUE(ran);
    EXPECT_EQ(model.jobs()[0].lastSuccess, true);
    EXPECT_TRUE(copied);
}

}  // namespace
}  // namespace vek
