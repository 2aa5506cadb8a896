// SPDX-License-Identifier: GPL-3.0-or-later
// The restore window over copies the real engine made: a tree listed folder by folder as it is
// opened, a search that reaches into older versions, restores that report their result (the file
// back, a notice, a restore in the history), the card's and the details' way in, and a drive that
// stops answering.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <deque>

#include "ViewTestSupport.h"
#include "app/views/CopyTreeModel.h"
#include "app/views/RestoreTexts.h"
#include "app/views/RestoreWindow.h"
#include "app/views/RunDetailsDialog.h"
#include "core/base/Utf8.h"
#include "core/fs/PosixFileSystem.h"
#include "support/StallingDrive.h"
#include "support/TrashFolder.h"

namespace vek {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::waitUntil;
using test::writeFile;

// Gives a file a modification time of its own, so that each state of it is a version of its own.
void stamp(const fs::path& path, std::time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A job backed up twice by the real engine: "Tài liệu.odt" changed between the runs, so the copy
// holds it and an older version; "Nhật ký.txt" was renamed, so the copy holds both names; and a
// file that only the run folder of older versions holds, as a file deleted from the copy leaves.
struct Backed {
    test::ViewFixture f;
    JobHistory history{RunHistory(f.root / "history")};
    BackupJob job;
    std::string run;  // the run folder of the older versions

    Backed() {
        job = test::job(f.folder("Tài liệu của tôi"), f.folder("usb"));
        writeFile(job.source / "Tài liệu.odt", "bản một");
        stamp(job.source / "Tài liệu.odt", 1'700'000'000);
        writeFile(job.source / "a2.txt", "2");
        writeFile(job.source / "a10.txt", "10");
        writeFile(job.source / "Ảnh/biển.jpg", "sóng");
        writeFile(job.source / "Ảnh/Chuyến đi/núi.jpg", "đá");
        f.show({job});
        f.model->setHistory(&history);
        runOnce();
        writeFile(job.source / "Tài liệu.odt", "bản hai, dài hơn");
        stamp(job.source / "Tài liệu.odt", 1'700'100'000);
        runOnce();
        for (const auto& entry : fs::directory_iterator(copy() / ".vekbackup-versions"))
            if (entry.is_directory()) run = entry.path().filename();
        // What a run that replaced it kept when the file was then deleted from the copy.
        writeFile(copy() / ".vekbackup-versions" / run / "Ảnh/Quá khứ/hoá đơn cũ.pdf", "đã mất");
        f.notifier.sent.clear();
    }

    fs::path copy() const { return job.target(); }

    void runOnce() {
        f.model->run(job.id);
        ASSERT_TRUE(waitUntil([&] { return !f.model->isRunning(); }));
        ASSERT_EQ(f.model->job(job.id)->lastSuccess, true) << f.model->job(job.id)->lastResult.value_or("");
    }

    std::vector<QString> confirmations;
    std::deque<fs::path> picks;  // what the folder chooser answers first, then "chọn"
    std::unique_ptr<RestoreWindow> open(FileSystem* fs = nullptr) {
        RestoreWindowOptions options;
        options.fs = fs;
        options.confirm = [this](const QString& question, const QString&) {
            confirmations.push_back(question);
            return true;
        };
        options.pickFolder = [this](const QString&, const QString&) -> std::optional<fs::path> {
            if (picks.empty()) return f.folder("chọn");
            const fs::path next = picks.front();
            picks.pop_front();
            return next;
        };
        options.now = [this] { return f.now; };
        options.dataHome = f.root / "data-home";
        auto window = std::make_unique<RestoreWindow>(
            *f.model, CopyPlace{job.id, QString::fromStdString(job.name()), copy(), job.source}, options);
        window->show();
        return window;
    }
};

std::vector<std::string> rows(const QAbstractItemModel& model, const QModelIndex& parent = {}) {
    std::vector<std::string> out;
    for (int i = 0; i < model.rowCount(parent); ++i)
        out.push_back(model.index(i, 0, parent).data().toString().toStdString());
    return out;
}

QModelIndex child(const QAbstractItemModel& model, const QModelIndex& parent, const std::string& name) {
    for (int i = 0; i < model.rowCount(parent); ++i)
        if (model.index(i, 0, parent).data().toString().toStdString() == name) return model.index(i, 0, parent);
    return {};
}

TEST(RestoreWindow, TheTreeListsEachFolderWhenItIsOpened) {
    Backed b;
    if (::testing::Test::HasFatalFailure()) return;
    auto window = b.open();
    CopyTreeModel& tree = window->tree();
    ASSERT_TRUE(waitUntil([&] { return tree.rowCount() > 0; }));
    // Folders first, then names as a file manager sorts them: 2 before 10.
    EXPECT_EQ(rows(tree), (std::vector<std::string>{"Ảnh", "a2.txt", "a10.txt", "Tài liệu.odt"}));
    EXPECT_EQ(tree.asked(), std::vector<std::string>{""}) << "only the copy folder is listed at first";

    auto* view = window->findChild<QTreeView*>(QStringLiteral("copyTree"));
    const QModelIndex photos = child(tree, {}, "Ảnh");
    view->expand(photos);
    ASSERT_TRUE(waitUntil([&] { return tree.rowCount(photos) > 0; }));
    EXPECT_EQ(rows(tree, photos), (std::vector<std::string>{"Chuyến đi", "Quá khứ", "biển.jpg"}));
    EXPECT_EQ(tree.asked(), (std::vector<std::string>{"", "Ảnh"})) << "the folders below wait for their turn";

    // A folder only older versions hold is there, marked as such.
    const QModelIndex past = child(tree, photos, "Quá khứ");
    EXPECT_TRUE(past.data(CopyTreeModel::OnlyInVersionsRole).toBool());
    EXPECT_TRUE(past.data(Qt::FontRole).value<QFont>().italic());
    EXPECT_EQ(past.data(Qt::ToolTipRole).toString(), QStringLiteral("Chỉ còn trong phiên bản cũ"));
    EXPECT_FALSE(child(tree, photos, "Chuyến đi").data(CopyTreeModel::OnlyInVersionsRole).toBool());
}

TEST(RestoreWindow, SearchFindsANameOnlyOlderVersionsHold) {
    Backed b;
    if (::testing::Test::HasFatalFailure()) return;
    auto window = b.open();
    auto* hits = window->findChild<QListWidget*>(QStringLiteral("searchHits"));
    bool shown = false;
    QObject::connect(window.get(), &RestoreWindow::searchShown, [&] { shown = true; });
    window->findChild<QLineEdit*>(QStringLiteral("search"))
        ->setText(QStringLiteral("HOÁ ĐƠN"));  // whatever the letter case
    ASSERT_TRUE(waitUntil([&] { return shown; }));
    ASSERT_EQ(hits->count(), 1);
    EXPECT_EQ(hits->item(0)->text(), QStringLiteral("Ảnh/Quá khứ/hoá đơn cũ.pdf"));
    EXPECT_TRUE(hits->item(0)->font().italic());

    // Its one version is the older one; it goes back to its place.
    bool versions = false;
    QObject::connect(window.get(), &RestoreWindow::versionsShown, [&] { versions = true; });
    hits->setCurrentRow(0);
    ASSERT_TRUE(waitUntil([&] { return versions; }));
    EXPECT_EQ(window->findChild<QTreeWidget*>(QStringLiteral("versions"))->topLevelItemCount(), 1);
}

TEST(RestoreWindow, ARestoreToItsPlaceReportsItsResult) {
    Backed b;
    if (::testing::Test::HasFatalFailure()) return;
    auto window = b.open();
    CopyTreeModel& tree = window->tree();
    ASSERT_TRUE(waitUntil([&] { return tree.rowCount() > 0; }));
    bool versionsShown = false;
    QObject::connect(window.get(), &RestoreWindow::versionsShown, [&] { versionsShown = true; });
    window->findChild<QTreeView*>(QStringLiteral("copyTree"))->setCurrentIndex(child(tree, {}, "Tài liệu.odt"));
    ASSERT_TRUE(waitUntil([&] { return versionsShown; }));

    // The current copy first, then the older version.
    auto* versions = window->findChild<QTreeWidget*>(QStringLiteral("versions"));
    ASSERT_EQ(versions->topLevelItemCount(), 2);
    EXPECT_EQ(versions->topLevelItem(0)->text(0), QStringLiteral("Bản hiện tại"));
    versions->setCurrentItem(versions->topLevelItem(1));

    bool done = false;
    QObject::connect(window.get(), &RestoreWindow::restoreDone, [&] { done = true; });
    auto* restore = window->findChild<QPushButton*>(QStringLiteral("restoreHere"));
    ASSERT_TRUE(restore->isEnabled());
    restore->click();
    ASSERT_TRUE(waitUntil([&] { return done; }));

    // It said first what would become of the file there now, and did it.
    ASSERT_EQ(b.confirmations.size(), 1u);
    EXPECT_TRUE(b.confirmations[0].contains(QStringLiteral("Tài liệu.odt hiện có sẽ được chuyển vào Thùng rác")))
        << b.confirmations[0].toStdString();
    EXPECT_EQ(readFile(b.job.source / "Tài liệu.odt"), "bản một");
    const auto trashed = test::trashedFiles(b.f.root / "data-home/Trash");
    ASSERT_EQ(trashed.size(), 1u);
    EXPECT_EQ(readFile(b.f.root / "data-home/Trash/files" / trashed[0]), "bản hai, dài hơn");

    ASSERT_EQ(b.f.notifier.sent.size(), 1u);
    EXPECT_EQ(b.f.notifier.sent[0].title, QStringLiteral("Đã khôi phục"));
    EXPECT_EQ(b.f.notifier.sent[0].subject.job, b.job.id);
    EXPECT_FALSE(b.f.notifier.sent[0].subject.problem);
    const auto runs = b.history.runs(b.job.id);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_TRUE(runs.back().isRestore());
    EXPECT_TRUE(runs.back().success);
    EXPECT_EQ(b.f.model->job(b.job.id)->lastRun, runs[1].finishedAt) << "a restore is not a run";

    // The same again: nothing to do, and nothing asked.
    done = false;
    restore->click();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(b.confirmations.size(), 1u);
    EXPECT_EQ(b.f.notifier.sent.size(), 1u);
    EXPECT_TRUE(
        window->findChild<QLabel*>(QStringLiteral("outcome"))->text().contains(QStringLiteral("không có gì phải làm")));

    // The details show it as a restore.
    auto* details = RunDetailsDialog::open(b.history, *b.f.model->job(b.job.id), b.f.view.get());
    EXPECT_EQ(details->findChild<QTreeWidget*>(QStringLiteral("runList"))->topLevelItem(0)->text(1),
              QStringLiteral("Khôi phục"));
    details->close();
}

TEST(RestoreWindow, AFolderAsItWasAtARunGoesIntoANewFolderBesideIt) {
    Backed b;
    if (::testing::Test::HasFatalFailure()) return;
    auto window = b.open();
    auto* asOf = window->findChild<QComboBox*>(QStringLiteral("asOf"));
    ASSERT_TRUE(waitUntil([&] { return asOf->count() == 2; })) << "now, and the one run of older versions";
    EXPECT_EQ(asOf->itemText(0), QStringLiteral("Bây giờ"));
    asOf->setCurrentIndex(1);
    bool done = false;
    QObject::connect(window.get(), &RestoreWindow::restoreDone, [&] { done = true; });
    window->findChild<QPushButton*>(QStringLiteral("restoreFolder"))->click();  // nothing chosen: the whole copy
    ASSERT_TRUE(waitUntil([&] { return done; }));
    const auto at = runFolderTime(b.run);
    ASSERT_TRUE(at);
    const std::string day = at->toLocalTime().date().toString(Qt::ISODate).toStdString();
    const fs::path made = b.job.source.parent_path() / ("Tài liệu của tôi (khôi phục " + day + ")");
    // As that run found the source: the file it replaced in its new state, and nothing the run did
    // not see (the version put into its folder by hand).
    EXPECT_EQ(readFile(made / "Tài liệu.odt"), "bản hai, dài hơn");
    EXPECT_EQ(readFile(made / "Ảnh/Chuyến đi/núi.jpg"), "đá");
    EXPECT_FALSE(fs::exists(made / "Ảnh/Quá khứ"));
    EXPECT_EQ(readFile(b.job.source / "Tài liệu.odt"), "bản hai, dài hơn") << "nothing there now is replaced";
}

// Another job's copy at this job's copy path (another drive mounted at the same place): the window
// offers only "Restore to…", and a restore to the source asked anyway is refused, naming the file.
TEST(RestoreWindow, ACopyWhoseMarkerNamesAnotherJobOffersOnlyRestoreTo) {
    Backed b;
    if (::testing::Test::HasFatalFailure()) return;
    writeFile(b.copy() / ".vekbackup-id", Uuid::random().toString() + "\n");
    auto window = b.open();
    auto* title = window->findChild<QLabel*>(QStringLiteral("restoreTitle"));
    ASSERT_TRUE(waitUntil([&] { return title->text().contains(QStringLiteral("của một việc sao lưu khác")); }))
        << title->text().toStdString();
    EXPECT_FALSE(window->findChild<QPushButton*>(QStringLiteral("restoreHere"))->isVisibleTo(window.get()));
    EXPECT_FALSE(window->findChild<QWidget*>(QStringLiteral("folderPanel"))->isVisibleTo(window.get()));
    EXPECT_FALSE(window->findChild<QPushButton*>(QStringLiteral("restoreFolder"))->isEnabled());

    const auto before = readFile(b.job.source / "Tài liệu.odt");
    Restorer restorer(systemFileSystem(), b.copy(), b.job.source, b.f.root / "data-home", ::getuid(), b.job.id);
    for (const RestoreReport& report :
         {restorer.toPlace({"Tài liệu.odt", std::nullopt}), restorer.folderAsOf("", std::nullopt, "then")}) {
        ASSERT_EQ(report.failed.size(), 1u);
        EXPECT_NE(report.failed[0].reason.find("không phải của việc sao lưu này"), std::string::npos)
            << report.failed[0];
        EXPECT_EQ(report.restored, 0);
    }
    EXPECT_EQ(readFile(b.job.source / "Tài liệu.odt"), before);
    EXPECT_FALSE(fs::exists(b.job.source.parent_path() / "then"));
}

// The drive pulled while the window is open: the restore fails with the reason, and the file it
// could not restore is named in the window, the notice and the history.
TEST(RestoreWindow, WithTheCopyGoneARestoreFailsAndNamesWhatItCouldNotRestore) {
    Backed b;
    if (::testing::Test::HasFatalFailure()) return;
    auto window = b.open();
    CopyTreeModel& tree = window->tree();
    ASSERT_TRUE(waitUntil([&] { return tree.rowCount() > 0; }));
    bool versionsShown = false;
    QObject::connect(window.get(), &RestoreWindow::versionsShown, [&] { versionsShown = true; });
    window->findChild<QTreeView*>(QStringLiteral("copyTree"))->setCurrentIndex(child(tree, {}, "a2.txt"));
    ASSERT_TRUE(waitUntil([&] { return versionsShown; }));
    fs::rename(b.copy(), b.f.root / "unplugged");

    bool done = false;
    QObject::connect(window.get(), &RestoreWindow::restoreDone, [&] { done = true; });
    window->findChild<QPushButton*>(QStringLiteral("restoreInto"))->click();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    const QString reason = QStringLiteral("Không thấy bản sao ở ");
    const QString outcome = window->findChild<QLabel*>(QStringLiteral("outcome"))->text();
    EXPECT_TRUE(outcome.contains(QStringLiteral("a2.txt: ") + reason)) << outcome.toStdString();
    ASSERT_FALSE(b.f.notifier.sent.empty());
    EXPECT_EQ(b.f.notifier.sent.back().title, QStringLiteral("Khôi phục chưa trọn vẹn"));
    EXPECT_TRUE(b.f.notifier.sent.back().body.contains(QStringLiteral("a2.txt: ") + reason))
        << b.f.notifier.sent.back().body.toStdString();
    const auto runs = b.history.runs(b.job.id);
    ASSERT_TRUE(runs.back().isRestore());
    EXPECT_FALSE(runs.back().success);
    ASSERT_TRUE(runs.back().report);
    ASSERT_EQ(runs.back().report->failed.size(), 1u);
    EXPECT_EQ(runs.back().report->failed[0].path, "a2.txt");
    EXPECT_TRUE(fs::is_empty(b.f.root / "chọn"));
}

// A run asked for while a restore reads the copy waits for it, and the window says so: the run
// never replaces a file the restore is reading. Then it starts by itself.
TEST(RestoreWindow, ARunAskedForDuringARestoreWaitsForIt) {
    Backed b;
    if (::testing::Test::HasFatalFailure()) return;
    auto window = b.open(&b.f.files);
    CopyTreeModel& tree = window->tree();
    ASSERT_TRUE(waitUntil([&] { return tree.rowCount() > 0; }));
    bool versionsShown = false;
    QObject::connect(window.get(), &RestoreWindow::versionsShown, [&] { versionsShown = true; });
    window->findChild<QTreeView*>(QStringLiteral("copyTree"))->setCurrentIndex(child(tree, {}, "Tài liệu.odt"));
    ASSERT_TRUE(waitUntil([&] { return versionsShown; }));

    b.f.files.closeGate();
    const int before = b.f.files.copiesStarted();
    bool done = false;
    QObject::connect(window.get(), &RestoreWindow::restoreDone, [&] { done = true; });
    window->findChild<QPushButton*>(QStringLiteral("restoreInto"))->click();
    ASSERT_TRUE(waitUntil([&] { return b.f.files.copiesStarted() > before; })) << "the restore is reading";

    writeFile(b.job.source / "Tài liệu.odt", "bản ba");
    b.f.model->run(b.job.id);
    EXPECT_FALSE(b.f.model->isRunning());
    EXPECT_EQ(b.f.model->waitingForRestore(), b.job.id);
    auto* runWaits = window->findChild<QLabel*>(QStringLiteral("runWaitsForRestore"));
    EXPECT_TRUE(runWaits->isVisible());
    auto* runButton = b.f.in<QPushButton>(b.job.id, "actionButton");
    EXPECT_FALSE(runButton->isEnabled()) << "the card says it waits, too";
    EXPECT_TRUE(runButton->toolTip().contains(QStringLiteral("khi khôi phục xong")));
    EXPECT_FALSE(window->findChild<QLabel*>(QStringLiteral("waitingForRun"))->isVisible());

    b.f.files.openGate();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(readFile(b.f.root / "chọn/Tài liệu.odt"), "bản hai, dài hơn") << "read as it was when asked";
    ASSERT_TRUE(waitUntil([&] { return b.history.runs(b.job.id).size() == 4u; })) << "then the run, by itself";
    const auto runs = b.history.runs(b.job.id);
    EXPECT_TRUE(runs[2].isRestore());
    EXPECT_TRUE(runs[3].madeBackup());
    EXPECT_FALSE(runWaits->isVisible());
    EXPECT_EQ(readFile(b.copy() / "Tài liệu.odt"), "bản ba");
}

TEST(RestoreWindow, TheCardOpensItAndItWaitsForTheJobsRun) {
    Backed b;
    if (::testing::Test::HasFatalFailure()) return;
    b.job.schedule = Schedule::manual;
    b.f.model->mutate(b.job.id, [](BackupJob& j) { j.schedule = Schedule::manual; });
    b.f.settle();
    auto* button = b.f.in<QPushButton>(b.job.id, "restoreButton");
    ASSERT_TRUE(waitUntil([&] { return button->isEnabled(); })) << "the copy is there, the schedule off";
    button->click();
    auto* window = b.f.view->findChild<RestoreWindow*>();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());

    // A run in progress: the window says a restore waits for it.
    b.f.files.closeGate();
    writeFile(b.job.source / "neu.txt", "mới");
    b.f.model->run(b.job.id);
    auto* waiting = window->findChild<QLabel*>(QStringLiteral("waitingForRun"));
    EXPECT_TRUE(waiting->isVisible());
    b.f.files.openGate();
    ASSERT_TRUE(waitUntil([&] { return !b.f.model->isRunning(); }));
    EXPECT_FALSE(waiting->isVisible());
    window->close();
}

// A copy carried to another computer: its folder is checked first, and with its source unknown the
// files only go into a folder the user picks.
TEST(RestoreWindow, ACopyNoJobNamesOpensForRestoresIntoAFolder) {
    Backed b;
    if (::testing::Test::HasFatalFailure()) return;
    const fs::path carried = b.f.folder("ổ khác") / "Tài liệu của tôi";
    fs::copy(b.copy(), carried, fs::copy_options::recursive);
    b.picks = {b.job.source, carried};
    QWidget owner;
    auto window = b.open();
    window->setParent(&owner, Qt::Window);
    auto* other = window->findChild<QPushButton*>(QStringLiteral("otherCopy"));
    auto* outcome = window->findChild<QLabel*>(QStringLiteral("outcome"));

    other->click();  // the source folder: no copy
    ASSERT_TRUE(waitUntil([&] { return !outcome->text().isEmpty(); }));
    EXPECT_TRUE(outcome->text().contains(QStringLiteral("không phải một bản sao do VekBackup tạo")));

    other->click();
    RestoreWindow* found = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (RestoreWindow* w : owner.findChildren<RestoreWindow*>())
            if (w != window.get()) found = w;
        return found != nullptr;
    }));
    EXPECT_FALSE(found->findChild<QPushButton*>(QStringLiteral("restoreHere"))->isVisibleTo(found));
    EXPECT_FALSE(found->findChild<QWidget*>(QStringLiteral("folderPanel"))->isVisibleTo(found));
    CopyTreeModel& tree = found->tree();
    ASSERT_TRUE(waitUntil([&] { return tree.rowCount() > 0; }));
    bool versions = false;
    QObject::connect(found, &RestoreWindow::versionsShown, [&] { versions = true; });
    found->findChild<QTreeView*>(QStringLiteral("copyTree"))->setCurrentIndex(child(tree, {}, "a2.txt"));
    ASSERT_TRUE(waitUntil([&] { return versions; }));
    bool done = false;
    QObject::connect(found, &RestoreWindow::restoreDone, [&] { done = true; });
    found->findChild<QPushButton*>(QStringLiteral("restoreInto"))->click();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(readFile(b.f.root / "chọn/a2.txt"), "2");
    EXPECT_EQ(b.f.notifier.sent.back().subject.job, Uuid()) << "no job: the notice opens none";
}

TEST(RestoreWindow, AStalledDriveLeavesTheWindowAnswering) {
    test::StallingDrive drive;  // first: unmounted only after everything that looked at it is gone
    if (!drive.mounted()) GTEST_SKIP() << drive.skipReason();
    test::ViewFixture f;
    f.show();
    drive.stall();
    std::chrono::steady_clock::time_point clock;
    RestoreWindowOptions options;
    options.dataHome = f.root / "data-home";
    options.lookClock = [&] { return clock; };
    RestoreWindow window(*f.model, CopyPlace{std::nullopt, QStringLiteral("dest"), drive / "dest", std::nullopt},
                         options);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return drive.held() >= 1; }));
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(1);
    ASSERT_TRUE(waitUntil([&] { return ticks >= 3; })) << "the event loop keeps running";

    auto* silent = window.findChild<QLabel*>(QStringLiteral("driveSilent"));
    EXPECT_FALSE(silent->isVisible()) << "still waiting for the answer";
    clock += std::chrono::seconds(3);
    window.looks().checkTimeouts();
    ASSERT_TRUE(waitUntil([&] { return silent->isVisible(); }));
    EXPECT_FALSE(window.findChild<QPushButton*>(QStringLiteral("restoreHere"))->isVisible())
        << "no known source, no place";
    EXPECT_TRUE(window.findChild<QPushButton*>(QStringLiteral("otherCopy"))->isEnabled());
    drive.release();
}

// The new folder of "folder as it was" for a folder whose name is already long: shortened so that
// the words after it fit, never inside a character.
TEST(RestoreWindow, AFolderAsItWasOfALongNameGetsANameThatFits) {
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1'794'470'400);
    for (const std::size_t length : {10u, 240u, 255u}) {
        std::string name;
        while (name.size() + 3 <= length) name += "\xe1\xbb\x87";  // ệ
        const std::string made = restoredFolderName(name, at);
        EXPECT_LE(made.size(), 255u) << length;
        EXPECT_TRUE(isUtf8(made)) << length;
        EXPECT_TRUE(made.ends_with(" (khôi phục " + at.toLocalTime().date().toString(Qt::ISODate).toStdString() + ")"))
            << made;
        if (length == 10) {
            EXPECT_EQ(made.substr(0, name.size()), name);
        }
    }
}

}  // namespace
}  // namespace vek
