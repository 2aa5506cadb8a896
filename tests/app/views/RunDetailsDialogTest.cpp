// SPDX-License-Identifier: GPL-3.0-or-later
// The run details on the offscreen platform: the card's link and overdue line, the dialog's runs,
// entries, filter, copy, the folder it opens only when that folder is a real one and its row is
// shown, and a run the history could not save.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>

#include <functional>

#include "ViewTestSupport.h"
#include "app/platform/FileNames.h"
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
    EXPECT_FALSE(f.in<QPushButton>(job.id, "detailsLink")->isVisible()) << "no history, no link";

    JobHistory history(RunHistory(f.root / "history"));
    history.record(job.id, reportRun(job.lastRun.value()));
    history.record(job.id, runRecord(f.now - 4 * 24h, true, "Chưa thấy nơi lưu usb. Nếu là ổ ngoài, hãy cắm ổ vào."));
    f.model->setHistory(&history);
    f.model->mutate(job.id, [](BackupJob&) {});  // a redraw
    auto* link = f.in<QPushButton>(job.id, "detailsLink");
    ASSERT_TRUE(link->isVisible());
    EXPECT_TRUE(link->text().contains(QStringLiteral("Chi tiết…")));
    // The last backup was five days ago; the run after it failed, but the drive's absence says more.
    EXPECT_EQ(f.in<QLabel>(job.id, "overdueLine")->text(),
              QStringLiteral("Đã 5 ngày chưa sao lưu được: chưa thấy ổ chứa nơi lưu"));

    link->click();
    auto* dialog = f.view->findChild<RunDetailsDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    link->click();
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

// The dialog of `job`, opened from its card's link; the card shows the link once `history` has runs.
RunDetailsDialog* openDetails(test::ViewFixture& f, const BackupJob& job) {
    f.model->mutate(job.id, [](BackupJob&) {});  // a redraw
    auto* link = f.in<QPushButton>(job.id, "detailsLink");
    if (!link || !link->isVisible()) return nullptr;
    link->click();
    return f.view->findChild<RunDetailsDialog*>();
}

// Records `reports` as runs of `job` (the first the newest), reads the history back from its file as
// after a restart, and in each language calls `check` with each run chosen in the job's run details.
void eachRunInEachLanguage(test::ViewFixture& f, const BackupJob& job, const std::vector<BackupReport>& reports,
                           const std::function<void(RunDetailsDialog*, std::size_t, AppLanguage)>& check) {
    JobHistory history(RunHistory(f.root / "history"));
    for (std::size_t i = reports.size(); i-- > 0;)
        history.record(job.id, runRecord(f.now - std::chrono::hours(i), false, false, reports[i], "Xong", true));
    JobHistory reread(RunHistory(f.root / "history"));
    f.show({job});
    f.model->setHistory(&reread);
    for (AppLanguage language : {AppLanguage::vi, AppLanguage::en}) {
        SCOPED_TRACE(language == AppLanguage::vi ? "vi" : "en");
        f.lang.setChoice(language);
        ASSERT_TRUE(test::waitUntil([&] { return f.lang.choice() == language; }));
        RunDetailsDialog* dialog = openDetails(f, job);
        ASSERT_TRUE(dialog);
        auto* runs = dialog->findChild<QTreeWidget*>(QStringLiteral("runList"));
        ASSERT_EQ(runs->topLevelItemCount(), static_cast<int>(reports.size()));
        for (std::size_t i = 0; i < reports.size(); ++i) {
            runs->setCurrentItem(runs->topLevelItem(static_cast<int>(i)));
            check(dialog, i, language);
        }
        dialog->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    f.model->setHistory(nullptr);
}

// A history folder that cannot be written (here a file in its place, which stops root too): the run
// the controller just made still shows what it passed over, and the dialog says the run was not
// saved, where and why. Removing the job closes its dialog.
TEST(RunDetails, ARunTheHistoryCouldNotSaveShowsItsEntriesAndWhy) {
    test::ViewFixture f;
    const BackupJob job = test::job(f.folder("Thư"), f.folder("usb"));
    test::writeFile(job.source / "a.txt", "a");
    fs::create_symlink("a.txt", job.source / "link");
    test::writeFile(f.root / "history", "not a folder");
    JobHistory history(RunHistory(f.root / "history"));
    f.show({job});
    f.model->setHistory(&history);
    f.model->run(job.id);
    ASSERT_TRUE(test::waitUntil([&] { return !f.model->isRunning(); }));

    const QPointer<RunDetailsDialog> dialog = openDetails(f, job);
    ASSERT_TRUE(dialog);
    auto* runs = dialog->findChild<QTreeWidget*>(QStringLiteral("runList"));
    ASSERT_EQ(runs->topLevelItemCount(), 1);
    EXPECT_EQ(texts(dialog->findChild<QTreeWidget*>(QStringLiteral("entryList")), 0),
              QStringList{QStringLiteral("link")});
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("entriesTitle"))->text(),
              QStringLiteral("Không có file lỗi · 1 liên kết hoặc file đặc biệt không được chép"));
    auto* notSaved = dialog->findChild<QLabel*>(QStringLiteral("notSaved"));
    EXPECT_FALSE(notSaved->isHidden());
    EXPECT_EQ(notSaved->text(),
              QStringLiteral("Không lưu được lần chạy này vào lịch sử ở ") +
                  QString::fromStdString((f.root / "history").string()) +
                  QStringLiteral(": Không phải là thư mục. Nó chỉ được giữ đến khi thoát VekBackup."));

    f.model->remove(job.id);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(!dialog || !dialog->isVisible()) << "the dialog of a removed job closes";
    EXPECT_TRUE(f.view->findChildren<RunDetailsDialog*>().isEmpty());
    f.model->setHistory(nullptr);
}

// The filter finds a name or a reason however it is typed: without case, without diacritics (đ as
// d), composed or not. Nothing shown says so.
TEST(RunDetails, TheFilterIgnoresCaseAndDiacritics) {
    test::ViewFixture f;
    const BackupJob job = test::job(f.folder("Thư"), f.folder("usb"));
    BackupReport report;
    report.addFailure("Đường đi/a.txt", "Permission denied");
    report.addFailure("sub/b.txt", "Input/output error");
    report.addPassedOver("Ảnh/link", PassedOver::Kind::symbolicLink);
    report.addPassedOver("sub/pipe", PassedOver::Kind::fifo);
    JobHistory history(RunHistory(f.root / "history"));
    history.record(job.id, runRecord(f.now, false, false, report, report.summary(), false));
    f.show({job});
    f.model->setHistory(&history);
    RunDetailsDialog* dialog = openDetails(f, job);
    ASSERT_TRUE(dialog);
    auto* entries = dialog->findChild<QTreeWidget*>(QStringLiteral("entryList"));
    auto* filter = dialog->findChild<QLineEdit*>(QStringLiteral("filter"));
    auto* noMatches = dialog->findChild<QLabel*>(QStringLiteral("noMatches"));

    struct Case {
        const char* typed;
        QStringList shown;
    };
    const QString all[] = {QStringLiteral("Đường đi/a.txt"), QStringLiteral("sub/b.txt"), QStringLiteral("Ảnh/link"),
                           QStringLiteral("sub/pipe")};
    const Case cases[] = {
        {"lien ket", {all[2]}},                  // the reason "Liên kết tượng trưng…"
        {"DUONG", {all[0]}},                     // Đ folds to d
        {"đuong Đi", {all[0]}},                  // and đ, in the text typed too
        {"A\u0309NH", {all[2]}},                 // Ả typed as A and a combining hook
        {"permission DENIED", {all[0]}},         // the error column
        {"  sub/  ", {all[1], all[3]}},          // spaces around are not looked for
        {"", {all[0], all[1], all[2], all[3]}},  // no filter
        {"khớp không", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        filter->setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(texts(entries, 0, true), c.shown);
        EXPECT_EQ(noMatches->isHidden(), !c.shown.isEmpty());
        if (!c.shown.isEmpty()) continue;
        EXPECT_EQ(noMatches->text(), QStringLiteral("Không có mục nào khớp"));
        dialog->findChild<QPushButton*>(QStringLiteral("copyList"))->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString()) << "nothing shown, nothing copied";
    }
    f.model->setHistory(nullptr);
}

// "Mở thư mục" follows the rows shown: a filter that hides the selected row drops the selection and
// disables the button, also when the folder's answer comes after; a row shown under a filter opens.
TEST(RunDetails, AHiddenRowCannotBeOpened) {
    test::ViewFixture f;
    const BackupJob job = test::job(f.folder("Thư"), f.folder("usb"));
    fs::create_directories(job.source / "sub");
    fs::create_directories(job.source / "other");
    JobHistory history(RunHistory(f.root / "history"));
    BackupReport report;
    report.addFailure("sub/a.txt", "Permission denied");
    report.addFailure("other/b.txt", "Input/output error");
    history.record(job.id, runRecord(f.now, false, false, report, report.summary(), false));
    f.show({job});
    f.model->setHistory(&history);
    RunDetailsDialog* dialog = openDetails(f, job);
    ASSERT_TRUE(dialog);
    auto* entries = dialog->findChild<QTreeWidget*>(QStringLiteral("entryList"));
    auto* filter = dialog->findChild<QLineEdit*>(QStringLiteral("filter"));
    auto* openFolder = dialog->findChild<QPushButton*>(QStringLiteral("openFolder"));
    QSignalSpy checked(dialog, &RunDetailsDialog::folderChecked);

    // Hidden after the answer came.
    entries->setCurrentItem(entries->topLevelItem(0));
    ASSERT_TRUE(test::waitUntil([&] { return !checked.isEmpty(); }));
    ASSERT_TRUE(openFolder->isEnabled());
    filter->setText(QStringLiteral("other"));
    EXPECT_FALSE(openFolder->isEnabled());
    EXPECT_TRUE(entries->selectedItems().isEmpty());
    EXPECT_FALSE(entries->currentItem());
    filter->clear();
    EXPECT_FALSE(openFolder->isEnabled()) << "the selection stays dropped";

    // Hidden before the answer came.
    checked.clear();
    entries->setCurrentItem(entries->topLevelItem(0));
    filter->setText(QStringLiteral("other"));
    ASSERT_TRUE(test::waitUntil([&] { return !checked.isEmpty(); }));
    EXPECT_FALSE(checked.takeFirst().at(0).toBool());
    EXPECT_FALSE(openFolder->isEnabled());

    // A row the filter shows.
    entries->setCurrentItem(entries->topLevelItem(1));
    ASSERT_TRUE(test::waitUntil([&] { return !checked.isEmpty(); }));
    ASSERT_TRUE(openFolder->isEnabled());
    openFolder->click();
    ASSERT_EQ(f.opened.size(), 1u);
    EXPECT_EQ(f.opened[0], QUrl::fromLocalFile(QString::fromStdString((job.source / "other").string())));
    f.model->setHistory(nullptr);
}

// What each run did with the older versions of the copies, a line for each number that is not zero,
// in the language in effect when the dialog opens; and the reason an entry named like their folder
// was passed over.
TEST(RunDetails, WhatARunDidWithTheOlderVersions) {
    test::ViewFixture f;
    const BackupJob job = test::job(f.folder("Thư"), f.folder("usb"));
    const TimePoint oldest = TimePoint(std::chrono::seconds(1'794'484'800));  // 12 November 2026, noon UTC
    struct Case {
        const char* name;
        VersionsReport versions;
        QString vi;
        QString en;
    };
    const Case cases[] = {
        {"one of each",
         {1, 2000, 1, 1'500'000, 1, 1'200'000'000, 9, oldest},
         QStringLiteral("Phiên bản cũ: 1,2 GB, từ 12/11/2026\nĐã giữ 1 phiên bản cũ (2 KB)\n"
                        "Đã xoá 1 lần chạy cũ nhất của phiên bản cũ để có chỗ (1,5 MB)\n"
                        "1 file thừa được chuyển vào thư mục phiên bản cũ vì ổ này không có Thùng rác"),
         QStringLiteral("Older versions: 1.2 GB, since Nov 12, 2026\nKept 1 older version (2 KB)\n"
                        "Removed the older versions of 1 run, the oldest, to make room (1.5 MB)\n"
                        "1 extra file was moved to the folder of older versions because this drive has no trash")},
        {"several",
         {12, 2500, 3, 7000, 4, 0, 0, std::nullopt},
         QStringLiteral("Đã giữ 12 phiên bản cũ (2,5 KB)\n"
                        "Đã xoá 3 lần chạy cũ nhất của phiên bản cũ để có chỗ (7 KB)\n"
                        "4 file thừa được chuyển vào thư mục phiên bản cũ vì ổ này không có Thùng rác"),
         QStringLiteral("Kept 12 older versions (2.5 KB)\n"
                        "Removed the older versions of the 3 oldest runs to make room (7 KB)\n"
                        "4 extra files were moved to the folder of older versions because this drive has no trash")},
        {"only what the drive holds",
         {0, 0, 0, 0, 0, 4000, 2, oldest},
         QStringLiteral("Phiên bản cũ: 4 KB, từ 12/11/2026"),
         QStringLiteral("Older versions: 4 KB, since Nov 12, 2026")},
        {"nothing", {}, QString(), QString()},
    };
    std::vector<BackupReport> reports;
    for (const Case& c : cases) {
        reports.emplace_back().versions = c.versions;
        reports.back().addPassedOver(".vekbackup-versions", PassedOver::Kind::reservedName);
    }
    eachRunInEachLanguage(f, job, reports, [&](RunDetailsDialog* dialog, std::size_t i, AppLanguage language) {
        SCOPED_TRACE(cases[i].name);
        auto* lines = dialog->findChild<QLabel*>(QStringLiteral("versionsLines"));
        const QString expected = language == AppLanguage::vi ? cases[i].vi : cases[i].en;
        EXPECT_EQ(lines->isHidden(), expected.isEmpty());
        if (!expected.isEmpty()) {
            EXPECT_EQ(lines->text(), expected);
        }
        auto* entries = dialog->findChild<QTreeWidget*>(QStringLiteral("entryList"));
        ASSERT_EQ(entries->topLevelItemCount(), 1);
        EXPECT_EQ(entries->topLevelItem(0)->text(1),
                  language == AppLanguage::vi
                      ? QStringLiteral("Trùng tên thư mục phiên bản cũ của VekBackup: không chép")
                      : QStringLiteral("Same name as VekBackup's folder of older versions: not copied"));
    });
}

// A failed name may hold ": " as its reason does, and need not be UTF-8. Read back from the history
// file, the name still stands whole in its own column beside its reason, and its folder opens by
// its bytes.
TEST(RunDetails, AFailedNameHoldingTheSeparatorComesBackWhole) {
    test::ViewFixture f;
    const BackupJob job = test::job(f.folder("Thư"), f.folder("usb"));
    const std::string folder = "Re: d\xff\xfe";
    const std::string name = folder + "/a: b.txt";
    fs::create_directories(job.source / folder);
    BackupReport report;
    report.addFailure(name, "Lỗi đọc: I/O");
    JobHistory(RunHistory(f.root / "history")).record(job.id, runRecord(f.now, false, false, report, "", false));
    JobHistory history(RunHistory(f.root / "history"));
    f.show({job});
    f.model->setHistory(&history);
    RunDetailsDialog* dialog = openDetails(f, job);
    ASSERT_TRUE(dialog);
    auto* entries = dialog->findChild<QTreeWidget*>(QStringLiteral("entryList"));
    ASSERT_EQ(entries->topLevelItemCount(), 1);
    EXPECT_EQ(entries->topLevelItem(0)->text(0), pathForDisplay(name));
    EXPECT_EQ(entries->topLevelItem(0)->text(1), QStringLiteral("Lỗi đọc: I/O"));

    QSignalSpy checked(dialog, &RunDetailsDialog::folderChecked);
    entries->setCurrentItem(entries->topLevelItem(0));
    ASSERT_TRUE(test::waitUntil([&] { return !checked.isEmpty(); }));
    EXPECT_TRUE(checked.takeFirst().at(0).toBool());
    dialog->findChild<QPushButton*>(QStringLiteral("openFolder"))->click();
    ASSERT_EQ(f.opened.size(), 1u);
    EXPECT_EQ(f.opened[0], fileUrl((job.source / folder).native()));
    f.model->setHistory(nullptr);
}

// How many entries a run left out (its patterns and the folders tagged as caches), read back from the
// history file, one and several in both languages; a run that left nothing out says nothing of it.
TEST(RunDetails, HowManyEntriesARunLeftOut) {
    test::ViewFixture f;
    const BackupJob job = test::job(f.folder("Thư"), f.folder("usb"));
    struct Case {
        std::int64_t leftOut;
        QString vi;
        QString en;
    };
    const Case cases[] = {
        {1, QStringLiteral("Bỏ qua 1 mục theo danh sách Bỏ qua và thư mục bộ nhớ đệm"),
         QStringLiteral("Left out 1 item (the Leave out list and cache folders)")},
        {37, QStringLiteral("Bỏ qua 37 mục theo danh sách Bỏ qua và thư mục bộ nhớ đệm"),
         QStringLiteral("Left out 37 items (the Leave out list and cache folders)")},
        {0, QString(), QString()},
    };
    std::vector<BackupReport> reports;
    for (const Case& c : cases) reports.emplace_back().leftOut = c.leftOut;
    eachRunInEachLanguage(f, job, reports, [&](RunDetailsDialog* dialog, std::size_t i, AppLanguage language) {
        SCOPED_TRACE(cases[i].leftOut);
        auto* line = dialog->findChild<QLabel*>(QStringLiteral("leftOutLine"));
        const QString expected = language == AppLanguage::vi ? cases[i].vi : cases[i].en;
        EXPECT_EQ(line->isHidden(), expected.isEmpty());
        if (!expected.isEmpty()) {
            EXPECT_EQ(line->text(), expected);
        }
    });
}

// Each entry a run left out is listed with the pattern that did, or as a cache folder, read back
// from the history file; the card says when a run left out most of the source's top.
TEST(RunDetails, WhatARunLeftOutIsListedWithItsPatternAndTheCardWarnsOfMostOfTheTop) {
    struct Case {
        std::vector<LeftOutItem> items;
        std::int64_t topLeftOut;
        std::int64_t topEntries;
        std::vector<QStringList> vi;
        std::vector<QStringList> en;
        QString card;  // in Vietnamese; empty: no line
    };
    const Case cases[] = {
        {{{"Projects/x.iso", "*.iso"}, {"Thumbs", ""}},
         3,
         4,
         {{QStringLiteral("Projects/x.iso"), QStringLiteral("Bỏ qua theo mẫu *.iso")},
          {QStringLiteral("Thumbs"), QStringLiteral("Thư mục bộ nhớ đệm (CACHEDIR.TAG)")}},
         {{QStringLiteral("Projects/x.iso"), QStringLiteral("Left out by the pattern *.iso")},
          {QStringLiteral("Thumbs"), QStringLiteral("Folders tagged as caches (CACHEDIR.TAG)")}},
         QStringLiteral("Lần sao lưu gần nhất bỏ qua 3 trên 4 mục ở cấp trên cùng của thư mục gốc")},
        {{{".cache", "/.cache/"}},
         2,
         4,
         {{QStringLiteral(".cache"), QStringLiteral("Bỏ qua theo mẫu /.cache/")}},
         {{QStringLiteral(".cache"), QStringLiteral("Left out by the pattern /.cache/")}},
         QString()},
    };
    for (const Case& c : cases) {
        test::ViewFixture f;
        const BackupJob job = test::job(f.folder("Thư"), f.folder("usb"));
        std::vector<BackupReport> reports(1);
        reports[0].leftOut = static_cast<std::int64_t>(c.items.size());
        reports[0].leftOutItems = c.items;
        reports[0].topEntries = c.topEntries;
        reports[0].topLeftOut = c.topLeftOut;
        eachRunInEachLanguage(f, job, reports, [&](RunDetailsDialog* dialog, std::size_t, AppLanguage language) {
            auto* entries = dialog->findChild<QTreeWidget*>(QStringLiteral("entryList"));
            std::vector<QStringList> rows;
            for (int i = 0; i < entries->topLevelItemCount(); ++i)
                rows.push_back({entries->topLevelItem(i)->text(0), entries->topLevelItem(i)->text(1)});
            EXPECT_EQ(rows, language == AppLanguage::vi ? c.vi : c.en);
            if (language != AppLanguage::vi) return;
            auto* line = f.in<QLabel>(job.id, "leftOutShareLine");
            ASSERT_TRUE(line);
            EXPECT_EQ(line->isHidden(), c.card.isEmpty());
            EXPECT_EQ(line->text(), c.card);
        });
    }
}

// What the copy's drive does not keep is said once for the run, whatever else it lists.
TEST(RunDetails, WhatTheDriveDoesNotKeep) {
    test::ViewFixture f;
    const BackupJob job = test::job(f.folder("Thư"), f.folder("share"));
    const QString modes =
        QStringLiteral("Ổ này không giữ quyền truy cập của file: ai đọc được ổ đều đọc được các file này.");
    const QString times = QStringLiteral(
        "Ổ này không giữ thời gian sửa của file: bản sao tự ghi lại thời gian của từng file, file nào không chắc là "
        "chưa đổi thì được chép lại.");
    const std::vector<std::pair<DriveShortfalls, QString>> cases = {
        {{true, false, false}, modes},
        {{false, true, false}, times},
        {{true, true, false}, modes + QLatin1Char('\n') + times},
        {{false, false, true},
         QStringLiteral(
             "Ổ này (rclone) giữ các file vừa chép trong bộ nhớ đệm rồi mới gửi lên máy chủ: khi lần sao lưu "
             "báo xong, máy chủ có thể chưa có chúng. Hãy để ổ gắn tới khi rclone gửi xong.")},
        {{}, {}}};
    std::vector<BackupReport> reports;
    for (const auto& c : cases) reports.emplace_back().driveShortfalls = c.first;
    eachRunInEachLanguage(f, job, reports, [&](RunDetailsDialog* dialog, std::size_t i, AppLanguage language) {
        auto* line = dialog->findChild<QLabel*>(QStringLiteral("driveLines"));
        EXPECT_EQ(line->isHidden(), cases[i].second.isEmpty()) << i;
        if (language == AppLanguage::vi && !cases[i].second.isEmpty()) {
            EXPECT_EQ(line->text(), cases[i].second);
        }
        if (language == AppLanguage::en && cases[i].first.modes) {
            EXPECT_TRUE(line->text().startsWith(QStringLiteral("This drive does not keep permissions"))) << i;
        }
    });
}

}  // namespace
}  // namespace vek
