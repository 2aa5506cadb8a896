// SPDX-License-Identifier: GPL-3.0-or-later
// The restore window opened at a path, as the command line and the file managers ask for it, over
// copies the real engine made: the tree opens down to the item and a file's versions are listed;
// a folder offers its "as it was" choice; an item only older versions hold is selected too.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>

#include "ViewTestSupport.h"
#include "app/views/CopyTreeModel.h"
#include "app/views/RestoreWindow.h"
#include "app/views/TextDiffDialog.h"
#include "core/fs/ForwardingFileSystem.h"

namespace vek {
namespace {

namespace fs = std::filesystem;
using test::waitUntil;
using test::writeFile;

void stamp(const fs::path& path, std::time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A job backed up twice: "Ảnh/Chuyến đi/núi.jpg" changed between the runs (two versions),
// "Ảnh/đã xoá.txt" deleted from the source between them (the copy keeps it), and "Ảnh/cũ.txt" that
// only a run folder of older versions holds, as one deleted from the copy leaves.
struct Backed {
    test::ViewFixture f;
    BackupJob job;

    Backed() {
        job = test::job(f.folder("Tài liệu"), f.folder("usb"));
        writeFile(job.source / "Ảnh/Chuyến đi/núi.jpg", "đá");
        stamp(job.source / "Ảnh/Chuyến đi/núi.jpg", 1'700'000'000);
        writeFile(job.source / "a.txt", "a");
        writeFile(job.source / "Ảnh/đã xoá.txt", "mất");
        writeFile(job.source / "ghi chú.txt", "một\nhai\nba\n");
        f.show({job});
        runOnce();
        fs::remove(job.source / "Ảnh/đã xoá.txt");
        writeFile(job.source / "ghi chú.txt", "một\nHAI\nba\nbốn\n");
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
    RestoreWindow* openAt(const std::string& relative, bool folder, bool deletedOnly = false) {
        f.view->openRestoreAt(job.id, relative, folder, deletedOnly);
        return f.view->findChild<RestoreWindow*>();
    }
    // A window of its own, whose previews go to `previews` and are "opened" into `opened`.
    std::unique_ptr<RestoreWindow> own(const fs::path& previews, FileSystem* files = nullptr) {
        RestoreWindowOptions options;
        options.fs = files;
        options.openUrl = [this](const QUrl& url) { opened.push_back(url); };
        options.previewBase = previews;
        options.now = [this] { return f.now; };
        auto window = std::make_unique<RestoreWindow>(
            *f.model, CopyPlace{job.id, QString::fromStdString(job.name()), job.target(), job.source}, options);
        window->show();
        return window;
    }
    std::vector<QUrl> opened;
};

std::string current(RestoreWindow& window) {
    return window.findChild<QTreeView*>(QStringLiteral("copyTree"))
        ->currentIndex()
        .data(CopyTreeModel::PathRole)
        .toByteArray()
        .toStdString();
}

std::vector<QString> hits(RestoreWindow& window) {
    std::vector<QString> out;
    auto* list = window.findChild<QListWidget*>(QStringLiteral("searchHits"));
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text());
    return out;
}

// The real file system, where opening one of the `held` folders by its path waits until released:
// a drive that stops answering just there. It tells which threads waited since the last hold(), so
// that a test can see them end.
class HeldFolders : public ForwardingFileSystem {
public:
    void hold(std::vector<fs::path> folders) {
        std::lock_guard lock(mutex_);
        held_ = std::move(folders);
        waiting_.clear();
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_.clear();
        changed_.notify_all();
    }
    std::vector<pid_t> waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    int openDirectory(int dirfd, const char* name, bool followLink) override {
        {
            std::unique_lock lock(mutex_);
            const auto isHeld = [&] {
                return dirfd == AT_FDCWD && std::find(held_.begin(), held_.end(), fs::path(name)) != held_.end();
            };
            if (isHeld()) {
                waiting_.push_back(static_cast<pid_t>(::syscall(SYS_gettid)));
                changed_.wait(lock, [&] { return !isHeld(); });
            }
        }
        return ForwardingFileSystem::openDirectory(dirfd, name, followLink);
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<fs::path> held_;
    std::vector<pid_t> waiting_;
};

bool threadGone(pid_t tid) { return !fs::exists("/proc/self/task/" + std::to_string(tid)); }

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

TEST(RestoreAtPath, DeletedFilesOnly) {
    Backed b;
    if (::testing::Test::HasFatalFailure()) return;
    // As "Restore deleted files…" on a folder asks: the folder's deleted files, listed at once.
    bool listed = false;
    b.f.view->openRestoreAt(b.job.id, "Ảnh", true, true);
    RestoreWindow* window = b.f.view->findChild<RestoreWindow*>();
    QObject::connect(window, &RestoreWindow::deletedShown, [&] { listed = true; });
    auto* deletedOnly = window->findChild<QCheckBox*>(QStringLiteral("deletedOnly"));
    EXPECT_TRUE(deletedOnly->isChecked());
    ASSERT_TRUE(waitUntil([&] { return hits(*window).size() == 2; }));
    EXPECT_EQ(hits(*window), (std::vector<QString>{QStringLiteral("Ảnh/cũ.txt"), QStringLiteral("Ảnh/đã xoá.txt")}));
    auto* list = window->findChild<QListWidget*>(QStringLiteral("searchHits"));
    EXPECT_TRUE(list->isVisibleTo(window));

    // A deleted file chosen: its version, ready to go back to its place.
    auto* versions = window->findChild<QTreeWidget*>(QStringLiteral("versions"));
    list->setCurrentRow(1);
    ASSERT_TRUE(waitUntil([&] { return versions->topLevelItemCount() == 1; }));

    // Typing a name searches the whole copy again; the filter is off.
    window->findChild<QLineEdit*>(QStringLiteral("search"))->setText(QStringLiteral("núi"));
    EXPECT_FALSE(deletedOnly->isChecked());
    ASSERT_TRUE(
        waitUntil([&] { return hits(*window) == std::vector<QString>{QStringLiteral("Ảnh/Chuyến đi/núi.jpg")}; }));

    // Off and on again by hand, over the whole copy; a folder that lost nothing says so.
    listed = false;
    deletedOnly->setChecked(true);
    EXPECT_TRUE(window->findChild<QLineEdit*>(QStringLiteral("search"))->text().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return listed; }));
    EXPECT_EQ(hits(*window).size(), 2u);
    listed = false;
    window->showItem("Ảnh/Chuyến đi", true, true);
    ASSERT_TRUE(waitUntil([&] { return listed; }));
    EXPECT_TRUE(hits(*window).empty());
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("noHits"))->text(),
              QStringLiteral("Bản sao không giữ file nào mà Ảnh/Chuyến đi đã mất"));
    deletedOnly->setChecked(false);
    EXPECT_TRUE(window->findChild<QTreeView*>(QStringLiteral("copyTree"))->isVisibleTo(window));
}

TEST(RestoreAtPath, APreviewIsAPrivateReadOnlyCopyGoneWithTheWindow) {
    Backed b;
    if (::testing::Test::HasFatalFailure()) return;
    const fs::path previews = b.f.root / "previews";
    auto window = b.own(previews);
    window->showItem("ghi chú.txt", false);
    auto* versions = window->findChild<QTreeWidget*>(QStringLiteral("versions"));
    ASSERT_TRUE(waitUntil([&] { return versions->topLevelItemCount() == 2; }));
    versions->setCurrentItem(versions->topLevelItem(1));  // the older one
    bool done = false;
    QObject::connect(window.get(), &RestoreWindow::lookDone, [&] { done = true; });
    auto* preview = window->findChild<QPushButton*>(QStringLiteral("preview"));
    ASSERT_TRUE(preview->isEnabled());
    preview->click();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_EQ(b.opened.size(), 1u);
    const fs::path shown = b.opened.front().toLocalFile().toStdString();
    EXPECT_EQ(shown.filename(), "ghi chú.txt");
    EXPECT_EQ(test::readFile(shown), "một\nhai\nba\n");
    EXPECT_EQ(fs::status(shown).permissions() & fs::perms::all, fs::perms::owner_read);
    EXPECT_EQ(fs::status(shown.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(test::readFile(b.job.source / "ghi chú.txt"), "một\nHAI\nba\nbốn\n") << "the source is as it was";
    window.reset();
    EXPECT_FALSE(fs::exists(shown.parent_path())) << "the previews go with the window";

    // A folder of previews a crashed process left is cleared by the next window's first preview.
    fs::create_directories(previews / "999999999-left");
    auto next = b.own(previews);
    next->showItem("a.txt", false);
    done = false;
    QObject::connect(next.get(), &RestoreWindow::lookDone, [&] { done = true; });
    auto* nextVersions = next->findChild<QTreeWidget*>(QStringLiteral("versions"));
    ASSERT_TRUE(waitUntil([&] { return nextVersions->topLevelItemCount() == 1; }));
    next->findChild<QPushButton*>(QStringLiteral("preview"))->click();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(fs::exists(previews / "999999999-left"));
}

TEST(RestoreAtPath, AnOlderTextBesideTheCurrentFile) {
    Backed b;
    if (::testing::Test::HasFatalFailure()) return;
    auto window = b.own(b.f.root / "previews");
    window->showItem("ghi chú.txt", false);
    auto* versions = window->findChild<QTreeWidget*>(QStringLiteral("versions"));
    ASSERT_TRUE(waitUntil([&] { return versions->topLevelItemCount() == 2; }));
    versions->setCurrentItem(versions->topLevelItem(1));
    bool done = false;
    QObject::connect(window.get(), &RestoreWindow::lookDone, [&] { done = true; });
    window->findChild<QPushButton*>(QStringLiteral("compare"))->click();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    auto* dialog = window->findChild<TextDiffDialog*>();
    ASSERT_NE(dialog, nullptr);
    QTreeWidget* rows = dialog->rows();
    ASSERT_EQ(rows->topLevelItemCount(), 4);
    EXPECT_EQ(rows->topLevelItem(1)->text(0), QStringLiteral("hai"));
    EXPECT_EQ(rows->topLevelItem(1)->text(1), QStringLiteral("HAI"));
    EXPECT_EQ(rows->topLevelItem(1)->toolTip(0), QStringLiteral("Đã đổi"));
    EXPECT_EQ(rows->topLevelItem(3)->text(1), QStringLiteral("bốn"));
    EXPECT_EQ(rows->topLevelItem(3)->toolTip(1), QStringLiteral("Chỉ có trong file hiện tại"));
    EXPECT_EQ(rows->topLevelItem(0)->toolTip(0), QString());
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("diffSummary"))->text(), QStringLiteral("2 dòng khác nhau"));

    // A file gone from the source, and one that is no text, say why there is nothing to compare.
    auto* outcome = window->findChild<QLabel*>(QStringLiteral("outcome"));
    b.f.now += std::chrono::hours(1);
    writeFile(b.job.source / "ảnh.bin", std::string("\0\1\2", 3));
    fs::remove(b.job.source / "a.txt");
    b.runOnce();
    for (const auto& [path, expected] : {std::pair{"a.txt", "Thư mục gốc không còn a.txt để so sánh."},
                                         std::pair{"ảnh.bin", "Chỉ so sánh được file chữ; hãy dùng Xem trước."}}) {
        window->showItem(path, false);
        ASSERT_TRUE(waitUntil([&] { return versions->topLevelItemCount() >= 1; }));
        done = false;
        window->findChild<QPushButton*>(QStringLiteral("compare"))->click();
        ASSERT_TRUE(waitUntil([&] { return done; }));
        EXPECT_EQ(outcome->text(), QString::fromUtf8(expected));
    }
}

// The looks a window starts run on threads nobody waits for: closed while a drive does not answer,
// the window goes at once, and the looks that answer afterwards find only what they hold themselves
// (the process's file system, copies of the paths), never the window. Under ASan or TSan a look
// that reached into the window would be a use after free or a race.
TEST(RestoreAtPath, LooksStillRunningWhenTheWindowGoesFinishWithoutIt) {
    // As long as the process, as the window asks of its file system: nothing orders the end of a look
    // that nobody waits for before the end of the test.
    static HeldFolders files;
    Backed b;
    if (::testing::Test::HasFatalFailure()) return;
    const fs::path previews = b.f.root / "previews";
    auto window = b.own(previews, &files);
    window->showItem("ghi chú.txt", false);
    auto* versions = window->findChild<QTreeWidget*>(QStringLiteral("versions"));
    ASSERT_TRUE(waitUntil([&] { return versions->topLevelItemCount() == 2; }));
    versions->setCurrentItem(versions->topLevelItem(1));
    b.f.settle();

    // The preview opens the copy folder, the comparison and the look at the item's place the source.
    const std::size_t noticesBefore = b.f.notifier.sent.size();
    files.hold({b.job.target(), b.job.source});
    bool answered = false;
    QObject::connect(window.get(), &RestoreWindow::lookDone, [&] { answered = true; });
    QObject::connect(window.get(), &RestoreWindow::restoreDone, [&] { answered = true; });
    for (const char* button : {"preview", "compare", "restoreHere"}) {
        auto* pressed = window->findChild<QPushButton*>(QString::fromLatin1(button));
        ASSERT_TRUE(pressed->isEnabled()) << button;
        pressed->click();
    }
    ASSERT_TRUE(waitUntil([&] { return files.waiting().size() >= 3; }));

    window.reset();
    QCoreApplication::processEvents();
    files.release();
    for (const pid_t tid : files.waiting()) ASSERT_TRUE(waitUntil([&] { return threadGone(tid); })) << tid;
    QCoreApplication::processEvents();

    EXPECT_FALSE(answered) << "nobody is told";
    EXPECT_EQ(b.f.notifier.sent.size(), noticesBefore) << "no restore started";
    EXPECT_EQ(test::readFile(b.job.source / "ghi chú.txt"), "một\nHAI\nba\nbốn\n") << "the source is as it was";
    EXPECT_TRUE(b.opened.empty());
    EXPECT_TRUE(!fs::exists(previews) || fs::is_empty(previews)) << "no preview is left behind";
}

}  // namespace vek
