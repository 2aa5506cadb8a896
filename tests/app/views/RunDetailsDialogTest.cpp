// SPDX-License-Identifier: GPL-3.0-or-later
// The run details on the offscreen platform: the card's link and overdue line, the dialog's runs,
// entries, filter, copy, and the folder it opens only when that folder is a real one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>

#include "ViewTestSupport.h"
#include "app/views/RunDetailsDialog.h"

namespace vek {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

RunRecord reportRun(TimePoint at) {
    BackupReport report;
    report.scanned = 3;
    report.addFailure("sub/a.txt", "Permission denied");
    report.addFailure("linked/b.txt", "Input/output error");
    report.addPassedOver("sub/pipe", PassedOver::Kind::fifo);
    return runRecord(at, false, false, report, report.summary(), false);
}

QStringList texts(const QTreeWidget* list, int column, bool visibleOnly = false) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (!visibleOnly || !list->topLevelItem(i)->isHidden()) out << list->topLevelItem(i)->text(column);
    return out;
}

TEST(RunDetails, CardLinkOverdueLineAndTheDialog) {
    test::ViewFixture f;
    BackupJob job = test::job(f.folder("Thư"), f.root / "usb");  // the drive is not there
    job.lastRun = f.now - 5 * 24h;
    job.lastResult = "Xong";
    job.lastSuccess = true;
    fs::create_directories(job.source / "sub");
    fs::create_directories(f.root / "elsewhere");
    fs::create_directory_symlink(f.root / "elsewhere", job.source / "linked");
    f.show({job});
    EXPECT_FALSE(f.in<QLabel>(job.id, "detailsLink")->isVisible()) << "no history, no link";

    JobHistory history(RunHistory(f.root / "history"));
    history.record(job.id, reportRun(job.lastRun.value()));
    history.record(job.id, runRecord(f.now - 4 * 24h, true, "Chưa thấy nơi lưu usb. Nếu là ổ ngoài, hãy cắm ổ vào."));
    f.model->setHistory(&history);
    f.model->mutate(job.id, [](BackupJob&) {});  // a redraw
    auto* link = f.in<QLabel>(job.id, "detailsLink");
    ASSERT_TRUE(link->isVisible());
    EXPECT_TRUE(link->text().contains(QStringLiteral("Chi tiết…")));
    // The last backup was five days ago; the run after it failed, but the drive's absence says more.
    EXPECT_EQ(f.in<QLabel>(job.id, "overdueLine")->text(),
              QStringLiteral("Đã 5 ngày chưa sao lưu được: chưa thấy ổ chứa nơi lưu"));

    Q_EMIT link->linkActivated(QStringLiteral("details"));
    auto* dialog = f.view->findChild<RunDetailsDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    Q_EMIT link->linkActivated(QStringLiteral("details"));
    EXPECT_EQ(f.view->findChildren<RunDetailsDialog*>().size(), 1) << "one dialog per job";

    auto* runs = dialog->findChild<QTreeWidget*>(QStringLiteral("runList"));
    auto* entries = dialog->findChild<QTreeWidget*>(QStringLiteral("entryList"));
    auto* title = dialog->findChild<QLabel*>(QStringLiteral("entriesTitle"));
    auto* openFolder = dialog->findChild<QPushButton*>(QStringLiteral("openFolder"));
    ASSERT_EQ(runs->topLevelItemCount(), 2);
    EXPECT_EQ(texts(runs, 1), (QStringList{QStringLiteral("Tự động"), QStringLiteral("Bấm tay")})) << "newest first";
    EXPECT_EQ(title->text(),
              QStringLiteral("Lần chạy này dừng vì lỗi: Chưa thấy nơi lưu usb. Nếu là ổ ngoài, hãy cắm ổ vào."));
    EXPECT_EQ(entries->topLevelItemCount(), 0);

    runs->setCurrentItem(runs->topLevelItem(1));
    EXPECT_EQ(title->text(), QStringLiteral("2 file lỗi · 1 liên kết hoặc file đặc biệt không được chép"));
    EXPECT_EQ(texts(entries, 0),
              (QStringList{QStringLiteral("sub/a.txt"), QStringLiteral("linked/b.txt"), QStringLiteral("sub/pipe")}));

    auto* filter = dialog->findChild<QLineEdit*>(QStringLiteral("filter"));
    filter->setText(QStringLiteral("FIFO"));
    EXPECT_EQ(texts(entries, 0, true), QStringList{QStringLiteral("sub/pipe")});
    dialog->findChild<QPushButton*>(QStringLiteral("copyList"))->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("sub/pipe: Ống dẫn có tên (FIFO): không chép"));
    filter->clear();
    dialog->findChild<QPushButton*>(QStringLiteral("copyList"))->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().split(QLatin1Char('\n')).size(), 3);

    // A real folder of the source opens; one reached through a link does not.
    QSignalSpy checked(dialog, &RunDetailsDialog::folderChecked);
    entries->setCurrentItem(entries->topLevelItem(0));
    ASSERT_TRUE(test::waitUntil([&] { return !checked.isEmpty(); }));
    EXPECT_TRUE(checked.takeFirst().at(0).toBool());
    ASSERT_TRUE(openFolder->isEnabled());
    openFolder->click();
    ASSERT_EQ(f.opened.size(), 1u);
    EXPECT_EQ(f.opened[0], QUrl::fromLocalFile(QString::fromStdString((job.source / "sub").string())));

    entries->setCurrentItem(entries->topLevelItem(1));
    EXPECT_FALSE(openFolder->isEnabled()) << "not before the answer";
    ASSERT_TRUE(test::waitUntil([&] { return !checked.isEmpty(); }));
    EXPECT_FALSE(checked.takeFirst().at(0).toBool());
    EXPECT_FALSE(openFolder->isEnabled());

    // Removing the job takes its history with it.
    dialog->close();
    f.model->remove(job.id);
    EXPECT_FALSE(history.hasRuns(job.id));
    f.model->setHistory(nullptr);
}

}  // namespace
}  // namespace vek
