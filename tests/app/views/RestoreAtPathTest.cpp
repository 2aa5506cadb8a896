// SPDX-License-Identifier: GPL-3.0-or-later
// The restore window opened at a path, as the command line and the file managers ask for it, over
// copies the real engine made: the tree opens down to the item and a file's versions are listed;
// a folder offers its "as it was" choice; an item only older versions hold is selected too.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <QLabel>
#include <QTreeView>
#include <QTreeWidget>

#include "ViewTestSupport.h"
#include "app/views/CopyTreeModel.h"
#include "app/views/RestoreWindow.h"

namespace vek {
namespace {

namespace fs = std::filesystem;
using test::waitUntil;
using test::writeFile;

void stamp(const fs::path& path, std::time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A job backed up twice: "Ảnh/Chuyến đi/núi.jpg" changed between the runs (two versions), and
// "Ảnh/cũ.txt" that only a run folder of older versions holds, as one deleted from the copy leaves.
struct Backed {
    test::ViewFixture f;
    BackupJob job;

    Backed() {
        job = test::job(f.folder("Tài liệu"), f.folder("usb"));
        writeFile(job.source / "Ảnh/Chuyến đi/núi.jpg", "đá");
        stamp(job.source / "Ảnh/Chuyến đi/núi.jpg", 1'700'000'000);
        writeFile(job.source / "a.txt", "a");
        f.show({job});
        runOnce();
        writeFile(job.source / "Ảnh/Chuyến đi/núi.jpg", "đá tảng");
        stamp(job.source / "Ảnh/Chuyến đi/núi.jpg", 1'700'100'000);
        runOnce();
        for (const auto& entry : fs::directory_iterator(job.target() / ".vekbackup-versions"))
            if (entry.is_directory()) writeFile(entry.path() / "Ảnh/cũ.txt", "cũ");
    }
    void runOnce() {
        f.model->run(job.id);
        ASSERT_TRUE(waitUntil([&] { return !f.model->isRunning(); }));
        ASSERT_EQ(f.model->job(job.id)->lastSuccess, true);
    }
    RestoreWindow* openAt(const std::string& relative, bool folder) {
        f.view->openRestoreAt(job.id, relative, folder);
        return f.view->findChild<RestoreWindow*>();
    }
};

std::string current(RestoreWindow& window) {
    return window.findChild<QTreeView*>(QStringLiteral("copyTree"))
        ->currentIndex()
        .data(CopyTreeModel::PathRole)
        .toByteArray()
        .toStdString();
}

}  // namespace

TEST(RestoreAtPath, AFileDeepInTheCopyIsSelectedWithItsVersions) {
    Backed b;
    if (::testing::Test::HasFatalFailure()) return;
    RestoreWindow* window = b.openAt("Ảnh/Chuyến đi/núi.jpg", false);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitUntil([&] { return current(*window) == "Ảnh/Chuyến đi/núi.jpg"; }));
    auto* versions = window->findChild<QTreeWidget*>(QStringLiteral("versions"));
    ASSERT_TRUE(waitUntil([&] { return versions->topLevelItemCount() == 2; }));
    EXPECT_TRUE(versions->isVisibleTo(window));
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("selectedName"))->text(),
              QStringLiteral("Ảnh/Chuyến đi/núi.jpg"));
    EXPECT_EQ(window->tree().asked(), (std::vector<std::string>{"", "Ảnh", "Ảnh/Chuyến đi"}))
        << "only the folders on the way are listed";

    // Asked again for another item of the same copy: the same window, at the new item.
    EXPECT_EQ(b.openAt("a.txt", false), window);
    ASSERT_TRUE(waitUntil([&] { return current(*window) == "a.txt"; }));
    EXPECT_EQ(b.f.view->findChildren<RestoreWindow*>().size(), 1);
}

TEST(RestoreAtPath, AFolderAndAFileOnlyOlderVersionsHold) {
    Backed b;
    if (::testing::Test::HasFatalFailure()) return;
    RestoreWindow* window = b.openAt("Ảnh", true);
    ASSERT_TRUE(waitUntil([&] { return current(*window) == "Ảnh"; }));
    EXPECT_TRUE(window->findChild<QWidget*>(QStringLiteral("folderPanel"))->isVisibleTo(window));

    // Gone from the copy: its older version is what there is.
    RestoreWindow* again = b.openAt("Ảnh/cũ.txt", false);
    EXPECT_EQ(again, window);
    auto* versions = window->findChild<QTreeWidget*>(QStringLiteral("versions"));
    ASSERT_TRUE(waitUntil([&] { return versions->topLevelItemCount() == 1; }));
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("selectedName"))->text(), QStringLiteral("Ảnh/cũ.txt"));
    ASSERT_TRUE(waitUntil([&] { return current(*window) == "Ảnh/cũ.txt"; }));
}

}  // namespace vek
