// SPDX-License-Identifier: GPL-3.0-or-later
// The "Leave out" dialog on the offscreen platform over a real controller and real folders: what it
// starts with, the suggestions' boxes, a line that cannot be understood, what Save stores, and the
// preview counted away from the window's thread; the card's button that opens it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "ViewTestSupport.h"
#include "app/model/LeaveOutLines.h"
#include "app/platform/FileNames.h"
#include "app/views/LeaveOutDialog.h"
#include "app/views/LeftOutInCopyOffer.h"
#include "core/base/FormatBytes.h"
#include "core/base/ReservedNames.h"
#include "core/fs/PosixFileSystem.h"
#include "core/leaveout/LeaveOut.h"
#include "core/leaveout/LeaveOutSuggestions.h"
#include "support/TrashFolder.h"

namespace vek {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The real file system, holding the first two folder openings (the roots of two counts) until a
// test lets them through, in the order they came; it tells when the thread of the first has closed
// everything it opened, that is when that count is over.
class GatedFileSystem : public ForwardingFileSystem {
public:
    static constexpr int kHeld = 2;

    void release(int count) {
        std::lock_guard lock(mutex_);
        released_ = count;
        changed_.notify_all();
    }
    int arrived() const {
        std::lock_guard lock(mutex_);
        return arrived_;
    }
    bool firstDone() const {
        std::lock_guard lock(mutex_);
        return firstClosed_ > 0 && firstOpen_ == 0;
    }
    int openDirectory(int dirfd, const char* name, bool followLink) override {
        {
            std::unique_lock lock(mutex_);
            const int ticket = arrived_++;
            if (ticket == 0) first_ = std::this_thread::get_id();
            changed_.wait(lock, [&] { return ticket >= kHeld || released_ > ticket; });
        }
        const int fd = ForwardingFileSystem::openDirectory(dirfd, name, followLink);
        std::lock_guard lock(mutex_);
        if (fd >= 0 && std::this_thread::get_id() == first_) ++firstOpen_;
        return fd;
    }
    int closeFile(int fd) override {
        {
            std::lock_guard lock(mutex_);
            if (std::this_thread::get_id() == first_) {
                --firstOpen_;
                ++firstClosed_;
            }
        }
        return ForwardingFileSystem::closeFile(fd);
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    int released_ = 0;
    std::thread::id first_;
    int firstOpen_ = 0;
    int firstClosed_ = 0;
};

// A dialog over one job of a fixture's controller, home being the fixture's "home" folder, counting
// as soon as the text changes.
struct Fixture {
    void open(BackupJob j, FileSystem* files = &systemFileSystem()) {
        job = std::move(j);
        f.show({job});
        LeaveOutDialogOptions options;
        options.homePath = QString::fromStdString(home.string());
        options.files = files;
        options.settleTime = 0ms;
        dialog = std::make_unique<LeaveOutDialog>(*f.model, *f.model->job(job.id), options);
        dialog->show();
    }
    QPlainTextEdit* editor() const { return dialog->findChild<QPlainTextEdit*>(QStringLiteral("patterns")); }
    QList<QCheckBox*> boxes() const { return dialog->findChildren<QCheckBox*>(QStringLiteral("suggestion")); }
    QCheckBox* box(const std::string& pattern) const {
        for (QCheckBox* b : boxes())
            if (b->property("pattern").toString() == qs(pattern)) return b;
        return nullptr;
    }
    QPushButton* save() const { return dialog->findChild<QPushButton*>(QStringLiteral("save")); }
    QLabel* problem() const { return dialog->findChild<QLabel*>(QStringLiteral("problem")); }
    QLabel* state() const { return dialog->findChild<QLabel*>(QStringLiteral("previewState")); }
    QTreeWidget* preview() const { return dialog->findChild<QTreeWidget*>(QStringLiteral("preview")); }
    std::optional<Lines> stored() const { return f.model->job(job.id)->leaveOut; }
    // The rows of the preview: pattern, file count, size.
    std::vector<QStringList> rows() const {
        std::vector<QStringList> out;
        for (int i = 0; i < preview()->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = preview()->topLevelItem(i);
            out.push_back({item->text(0), item->text(1), item->text(2)});
        }
        return out;
    }

    test::ViewFixture f;
    fs::path home = f.folder("home");
    BackupJob job;
    std::unique_ptr<LeaveOutDialog> dialog;
};

BackupJob jobOf(const fs::path& source, const fs::path& destination, std::optional<Lines> leaveOut) {
    BackupJob j = test::job(source, destination);
    j.leaveOut = std::move(leaveOut);
    return j;
}

QString joined(const Lines& lines) {
    QStringList out;
    for (const auto& line : lines) out << qs(line);
    return out.join(QLatin1Char('\n'));
}

QString bytes(std::int64_t n) { return qs(formatBytes(n)); }

// The editor shows the stored list as it is, even an empty one; only a home job that never chose
// starts from the suggestions, every box ticked, and nothing reaches the job until Save.
TEST(LeaveOutDialog, StartsFromTheStoredListOrTheSuggestions) {
    struct Case {
        const char* name;
        bool homeSource;
        std::optional<Lines> stored;
        bool suggested;  // the editor holds the suggestions
    };
    const Case cases[] = {
        {"home, never chosen", true, std::nullopt, true},
        {"home, chosen", true, Lines{"*.log", "# mine", "/.cache/"}, false},
        {"home, chosen to leave nothing out", true, Lines{}, false},
        {"elsewhere, never chosen", false, std::nullopt, false},
        {"elsewhere, chosen", false, Lines{"build/"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture d;
        const fs::path source = c.homeSource ? d.home : d.f.folder("elsewhere");
        const Lines suggestions = suggestedLeaveOut(source, d.home);
        ASSERT_EQ(suggestions.empty(), !c.homeSource);
        d.open(jobOf(source, d.f.folder("usb"), c.stored));
        const QString expected = c.suggested ? joined(suggestions) : c.stored ? joined(*c.stored) : QString();
        EXPECT_EQ(d.editor()->toPlainText(), expected);
        EXPECT_EQ(static_cast<std::size_t>(d.boxes().size()), suggestions.size());
        EXPECT_EQ(d.dialog->findChild<QGroupBox*>(QStringLiteral("suggestions")) != nullptr, c.homeSource);
        for (QCheckBox* box : d.boxes()) {
            const std::string pattern = box->property("pattern").toString().toStdString();
            const bool inEditor = c.suggested || (c.stored && hasLine(*c.stored, pattern));
            EXPECT_EQ(box->isChecked(), inEditor) << pattern;
            EXPECT_TRUE(box->isVisible());
        }
        d.dialog->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
        EXPECT_EQ(d.stored(), c.stored) << "nothing stored without Save";
    }
}

// Ticking adds the line at the end, unticking takes it out wherever it is, and a line typed by hand
// ticks its box; Save then stores what the editor shows.
TEST(LeaveOutDialog, SuggestionBoxesAndTheTextFollowEachOther) {
    Fixture d;
    d.open(jobOf(d.home, d.f.folder("usb"), std::nullopt));
    const Lines suggestions = suggestedLeaveOut(d.home, d.home);
    ASSERT_GE(suggestions.size(), 2U);
    const std::string first = suggestions.front();
    ASSERT_TRUE(d.box(first));

    d.box(first)->click();
    EXPECT_FALSE(d.box(first)->isChecked());
    EXPECT_EQ(d.editor()->toPlainText(), joined(Lines(suggestions.begin() + 1, suggestions.end())));
    EXPECT_EQ(d.stored(), std::nullopt);

    d.editor()->setPlainText(QStringLiteral("*.iso\n\n"));
    for (const std::string& s : suggestions) EXPECT_FALSE(d.box(s)->isChecked()) << s;
    d.box(first)->click();
    EXPECT_TRUE(d.box(first)->isChecked());
    EXPECT_EQ(d.editor()->toPlainText(), QStringLiteral("*.iso\n") + qs(first)) << "added after the last line";

    // Typed by hand with a blank at the start, it is another pattern, as a run reads it: no tick,
    // and the editor says the blank is part of it.
    d.editor()->setPlainText(QStringLiteral("  ") + qs(suggestions[1]) + QStringLiteral("\n*.iso"));
    EXPECT_FALSE(d.box(suggestions[1])->isChecked());
    EXPECT_TRUE(d.dialog->findChild<QLabel*>(QStringLiteral("blanks"))->isVisibleTo(d.dialog.get()));
    // Typed by hand, spaces at the end aside.
    d.editor()->setPlainText(qs(suggestions[1]) + QStringLiteral("  \n*.iso"));
    EXPECT_TRUE(d.box(suggestions[1])->isChecked());
    EXPECT_FALSE(d.dialog->findChild<QLabel*>(QStringLiteral("blanks"))->isVisibleTo(d.dialog.get()));
    EXPECT_FALSE(d.box(first)->isChecked());
    d.box(suggestions[1])->click();
    EXPECT_EQ(d.editor()->toPlainText(), QStringLiteral("*.iso"));

    d.box(first)->click();
    d.save()->click();
    EXPECT_EQ(d.stored(), (Lines{"*.iso", first}));
    EXPECT_EQ(d.dialog->result(), QDialog::Accepted);
}

// A line that cannot be understood: its number and why, Save off, nothing counted; once it is
// corrected, Save is back.
TEST(LeaveOutDialog, ALineThatCannotBeUnderstoodIsNeverStored) {
    struct Case {
        Lines lines;
        std::size_t line;
    };
    const Case cases[] = {
        {{"*.tmp", "foo\\"}, 2},
        {{"# only a comment", "", "/"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto parsed = LeaveOut::parse(c.lines);
        ASSERT_FALSE(parsed);
        ASSERT_EQ(parsed.error().line, c.line);
        Fixture d;
        d.open(jobOf(d.f.folder("src"), d.f.folder("usb"), Lines{"*.bak"}));
        EXPECT_TRUE(d.problem()->isHidden());
        EXPECT_TRUE(d.save()->isEnabled());

        d.editor()->setPlainText(joined(c.lines));
        EXPECT_FALSE(d.problem()->isHidden());
        EXPECT_EQ(d.problem()->text(), QStringLiteral("Dòng %1: %2").arg(c.line).arg(qs(parsed.error().reason)));
        EXPECT_FALSE(d.save()->isEnabled());
        EXPECT_EQ(d.state()->text(), QStringLiteral("Sửa dòng này để xem trước."));
        EXPECT_EQ(d.preview()->topLevelItemCount(), 0);
        d.save()->click();
        EXPECT_EQ(d.stored(), (Lines{"*.bak"}));
        EXPECT_TRUE(d.dialog->isVisible());

        d.editor()->setPlainText(QStringLiteral("*.tmp"));
        EXPECT_TRUE(d.problem()->isHidden());
        EXPECT_TRUE(d.save()->isEnabled());
    }
}

// A list that would back up nothing is refused with the reason, at once when its patterns say so
// whatever the names, once counted when the source's top holds nothing else or is itself a cache;
// and so is a path that can never match inside the source.
TEST(LeaveOutDialog, AListThatLeavesNothingOrCannotMatchIsRefusedWithTheReason) {
    struct Case {
        const char* name;
        QString text;
        bool tagTop;
        QString problem;
    };
    const Case cases[] = {
        {"everything", QStringLiteral("*.tmp\n**"), false,
         QStringLiteral("Dòng 2 (**) bỏ qua mọi thứ: không có gì được sao lưu")},
        {"every folder", QStringLiteral("*/"), false,
         QStringLiteral("Dòng 1 (*/) bỏ qua mọi thư mục: chỉ các file ở cấp trên cùng được sao lưu")},
        {"every top item, counted", QStringLiteral("/Work/\n*.txt"), false,
         QStringLiteral("Danh sách Bỏ qua bỏ qua mọi mục ở cấp trên cùng của thư mục gốc: không có gì được sao lưu")},
        {"a source that is a cache", QStringLiteral("*.tmp"), true,
         QStringLiteral("Thư mục gốc có file CACHEDIR.TAG nên được coi là bộ nhớ đệm: không có gì trong đó được sao "
                        "lưu. Hãy xoá file đó nếu thư mục không phải bộ nhớ đệm.")},
        {"the source's own path", QStringLiteral("%1/Work/"), false,
         QStringLiteral("Dòng 1: Đây là đường dẫn đầy đủ: mẫu được đọc từ bên trong thư mục gốc, hãy viết /Work/")},
        {"the home folder's ~", QStringLiteral("~/Work"), false, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture d;
        const fs::path source = d.f.folder("src");
        test::writeFile(source / "notes.txt", "n");
        test::writeFile(source / "Work/a.pdf", "a");
        if (c.tagTop) test::writeFile(source / std::string(cacheTagName), std::string(cacheTagSignature));
        d.open(jobOf(source, d.f.folder("usb"), Lines{"*.bak"}));
        QSignalSpy shown(d.dialog.get(), &LeaveOutDialog::previewShown);
        const QString text = c.text.contains(QStringLiteral("%1")) ? c.text.arg(qs(source.string())) : c.text;
        d.editor()->setPlainText(text);
        // What is known without reading the source is said at once; the rest once counted.
        if (d.problem()->isHidden()) {
            ASSERT_TRUE(shown.wait(60'000) || !shown.isEmpty());
        }
        EXPECT_FALSE(d.problem()->isHidden());
        if (!c.problem.isEmpty()) {
            EXPECT_EQ(d.problem()->text(), c.problem);
        }
        EXPECT_FALSE(d.save()->isEnabled());
        d.save()->click();
        EXPECT_EQ(d.stored(), (Lines{"*.bak"}));
    }
}

// Tab leaves the editor as it leaves every other field: a tab typed into a pattern would be part of it.
TEST(LeaveOutDialog, TabMovesOnFromThePatterns) {
    Fixture d;
    d.open(jobOf(d.f.folder("src"), d.f.folder("usb"), Lines{"*.bak"}));
    d.dialog->activateWindow();
    d.editor()->setFocus();
    QTest::keyClick(d.editor(), Qt::Key_Tab);
    EXPECT_EQ(d.editor()->toPlainText(), QStringLiteral("*.bak"));
    EXPECT_FALSE(d.editor()->hasFocus());
}

// Save stores the lines as written, comments and blank lines inside kept, blank lines at the end
// dropped; an empty editor stores an empty list, which is not "never chosen". The card counts the
// patterns on its button.
TEST(LeaveOutDialog, SaveStoresTheLinesAsWritten) {
    struct Case {
        QString text;
        Lines stored;
        QString button;
    };
    const Case cases[] = {
        {QStringLiteral("*.tmp\n# build output\n\nbuild/\n\n  \n"),
         {"*.tmp", "# build output", "", "build/"},
         QStringLiteral("Bỏ qua (2)…")},
        {QStringLiteral("node_modules/"), {"node_modules/"}, QStringLiteral("Bỏ qua (1)…")},
        {QString(), {}, QStringLiteral("Bỏ qua…")},
        {QStringLiteral("\n\n"), {}, QStringLiteral("Bỏ qua…")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        Fixture d;
        d.open(jobOf(d.f.folder("src"), d.f.folder("usb"), std::nullopt));
        EXPECT_EQ(d.f.in<QPushButton>(d.job.id, "leaveOutButton")->text(), QStringLiteral("Bỏ qua…"));
        d.editor()->setPlainText(c.text);
        d.save()->click();
        ASSERT_TRUE(d.stored().has_value());
        EXPECT_EQ(*d.stored(), c.stored);
        // As the job list file has it, read again.
        const auto reread = JobListFile(d.f.root / "data").load();
        ASSERT_EQ(reread.jobs.size(), 1U);
        EXPECT_EQ(reread.jobs.front().leaveOut, std::optional<Lines>(c.stored));
        EXPECT_EQ(d.f.in<QPushButton>(d.job.id, "leaveOutButton")->text(), c.button);
    }
}

// What each pattern leaves out of a real tree, and the folders tagged as caches; a source that is
// not there cannot be counted.
TEST(LeaveOutDialog, ThePreviewCountsARealTree) {
    Fixture d;
    const fs::path source = d.f.folder("project");
    test::writeFile(source / "a.tmp", std::string(10, 'a'));
    test::writeFile(source / "sub/b.tmp", std::string(20, 'b'));
    test::writeFile(source / "keep.txt", std::string(1000, 'k'));
    test::writeFile(source / "node_modules/x.js", std::string(100, 'x'));
    test::writeFile(source / "web/node_modules/y.js", std::string(50, 'y'));
    test::writeFile(source / "cache" / std::string(cacheTagName), std::string(cacheTagSignature) + "\n");
    test::writeFile(source / "cache/data.bin", std::string(40, 'd'));
    d.open(jobOf(source, d.f.folder("usb"), Lines{"*.tmp", "# dependencies", "node_modules/", "*.iso"}));
    QSignalSpy shown(d.dialog.get(), &LeaveOutDialog::previewShown);
    EXPECT_EQ(d.state()->text(), QStringLiteral("Đang đếm…"));
    ASSERT_TRUE(shown.wait(60'000) || !shown.isEmpty());

    const std::vector<QStringList> expected = {
        {QStringLiteral("*.tmp"), QStringLiteral("2"), bytes(30)},
        {QStringLiteral("node_modules/"), QStringLiteral("2"), bytes(150)},
        {QStringLiteral("*.iso"), QStringLiteral("0"), bytes(0)},
        {QStringLiteral("Thư mục bộ nhớ đệm (CACHEDIR.TAG)"), QStringLiteral("1"), bytes(40)},
    };
    EXPECT_EQ(d.rows(), expected);
    const QString examples = d.preview()->topLevelItem(0)->text(3);
    EXPECT_TRUE(examples.contains(QStringLiteral("a.tmp")) && examples.contains(QStringLiteral("sub/b.tmp")))
        << examples.toStdString();
    EXPECT_EQ(d.state()->text(), QStringLiteral("Lúc này bỏ qua 5 file (%1).").arg(bytes(220)));

    // Gone from under the dialog: said so, with no rows.
    fs::remove_all(source);
    d.editor()->setPlainText(QStringLiteral("*.tmp"));
    ASSERT_TRUE(shown.wait(60'000) || shown.size() >= 2);
    EXPECT_EQ(d.preview()->topLevelItemCount(), 0);
    EXPECT_EQ(d.state()->text(),
              QStringLiteral("Không đếm được: không mở được thư mục gốc %1.").arg(pathForDisplay(source.native())));
}

// A pattern blind to letter case counts what it takes whatever the case, and one written without
// the prefix only the case it has.
TEST(LeaveOutDialog, ThePreviewCountsWhatAPatternBlindToLetterCaseTakes) {
    Fixture d;
    const fs::path source = d.f.folder("camera");
    test::writeFile(source / "DCIM/IMG_1.JPG", std::string(10, 'a'));
    test::writeFile(source / "DCIM/img_2.jpg", std::string(20, 'b'));
    test::writeFile(source / "notes.txt", "n");
    d.open(jobOf(source, d.f.folder("usb"), Lines{"(?i)*.jpg", "*.JPG"}));
    QSignalSpy shown(d.dialog.get(), &LeaveOutDialog::previewShown);
    ASSERT_TRUE(shown.wait(60'000) || !shown.isEmpty());
    const std::vector<QStringList> expected = {
        {QStringLiteral("(?i)*.jpg"), QStringLiteral("2"), bytes(30)},
        {QStringLiteral("*.JPG"), QStringLiteral("0"), bytes(0)},  // the first that matches counts
    };
    EXPECT_EQ(d.rows(), expected);
    EXPECT_TRUE(d.save()->isEnabled());
}

// The job-wide size limit: off until chosen, counted by the preview beside the patterns (a file a
// pattern takes already counts there), stored with the list.
TEST(LeaveOutDialog, TheSizeLimitIsCountedAndStored) {
    Fixture d;
    const fs::path source = d.f.folder("vm");
    test::writeFile(source / "disks/a.img", std::string(1'500'000, 'a'));
    test::writeFile(source / "b.tmp", std::string(2'000'000, 'b'));
    test::writeFile(source / "notes.txt", "n");
    d.open(jobOf(source, d.f.folder("usb"), Lines{"*.tmp"}));
    auto* box = d.dialog->findChild<QCheckBox*>(QStringLiteral("largerThanBox"));
    auto* size = d.dialog->findChild<QSpinBox*>(QStringLiteral("largerThanSize"));
    ASSERT_TRUE(box && size);
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(size->isEnabled());
    size->setValue(1);
    box->setChecked(true);
    EXPECT_TRUE(size->isEnabled());
    ASSERT_TRUE(test::waitUntil([&] { return d.rows().size() == 2; }));
    const std::vector<QStringList> expected = {
        {QStringLiteral("*.tmp"), QStringLiteral("1"), bytes(2'000'000)},
        {QStringLiteral("File lớn hơn %1").arg(bytes(1'000'000)), QStringLiteral("1"), bytes(1'500'000)},
    };
    EXPECT_EQ(d.rows(), expected);
    d.save()->click();
    EXPECT_EQ(d.f.model->job(d.job.id)->leaveOutLargerThan, std::optional<std::int64_t>(1'000'000));
    EXPECT_TRUE(d.f.in<QPushButton>(d.job.id, "leaveOutButton")
                    ->toolTip()
                    .contains(QStringLiteral("File lớn hơn %1").arg(bytes(1'000'000))));
    EXPECT_EQ(d.stored(), (Lines{"*.tmp"}));
}

// Text typed while a count is under way: the count of the older text, which ends before the newer
// one starts, never shows; only that of the newer.
TEST(LeaveOutDialog, ANewerTextDropsTheOlderCount) {
    // Left alive: a dropped count may still be walking when the test ends.
    static auto* gated = new GatedFileSystem;
    Fixture d;
    const fs::path source = d.f.folder("project");
    test::writeFile(source / "a.tmp", "a");
    test::writeFile(source / "node_modules/x.js", "x");
    d.open(jobOf(source, d.f.folder("usb"), Lines{"*.tmp"}), gated);
    std::vector<std::vector<QStringList>> seen;
    QObject::connect(d.dialog.get(), &LeaveOutDialog::previewShown, d.dialog.get(), [&] { seen.push_back(d.rows()); });
    ASSERT_TRUE(test::waitUntil([&] { return gated->arrived() == 1; }));

    d.editor()->setPlainText(QStringLiteral("node_modules/"));
    EXPECT_EQ(d.state()->text(), QStringLiteral("Đang đếm…"));
    // The newer count waits for the older one to return; anything the older one sends comes first.
    gated->release(1);
    ASSERT_TRUE(test::waitUntil([&] { return gated->firstDone(); }));
    ASSERT_TRUE(test::waitUntil([&] { return gated->arrived() == 2; }));
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(d.state()->text(), QStringLiteral("Đang đếm…"));
    gated->release(2);
    ASSERT_TRUE(test::waitUntil([&] { return !seen.empty(); }));
    const std::vector<QStringList> newer = {{QStringLiteral("node_modules/"), QStringLiteral("1"), bytes(1)}};
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen.front(), newer);
    EXPECT_EQ(d.rows(), newer);
}

// A job added on the home folder leaves out the suggestions from its first run, which starts at
// once: the card counts them, the dialog shows them ticked as the job's own list, and the copy has
// none of the caches.
TEST(LeaveOutDialog, TheFirstRunOfANewHomeJobAlreadyLeavesOutTheSuggestions) {
    test::ViewFixture f;
    test::TempDir usb;
    const fs::path home = f.root.path();
    test::writeFile(home / ".cache/browser/blob", "cache");
    test::writeFile(home / ".local/share/Trash/files/old.txt", "trash");
    test::writeFile(home / "Documents/a.txt", "mine");
    f.show();
    f.pickerAnswers = {home, usb.path()};
    f.view->findChild<QPushButton*>(QStringLiteral("addButton"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return f.model->jobs().size() == 1; }));
    const BackupJob job = f.model->jobs()[0];
    const Lines suggestions = suggestedLeaveOut(home, home);
    EXPECT_EQ(job.leaveOut, std::optional<Lines>(suggestions));
    ASSERT_TRUE(test::waitUntil([&] { return fs::exists(job.target() / "Documents/a.txt") && !f.model->isRunning(); }));
    EXPECT_FALSE(fs::exists(job.target() / ".cache"));
    EXPECT_FALSE(fs::exists(job.target() / ".local/share/Trash"));
    EXPECT_TRUE(fs::exists(job.target() / ".local/share"));

    auto* button = f.in<QPushButton>(job.id, "leaveOutButton");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), QStringLiteral("Bỏ qua (%1)…").arg(suggestions.size()));
    EXPECT_TRUE(button->toolTip().contains(qs(suggestions.front())));
    button->click();
    const auto dialogs = f.view->findChildren<LeaveOutDialog*>();
    ASSERT_EQ(dialogs.size(), 1);
    const auto boxes = dialogs.front()->findChildren<QCheckBox*>(QStringLiteral("suggestion"));
    ASSERT_EQ(static_cast<std::size_t>(boxes.size()), suggestions.size());
    for (QCheckBox* box : boxes) EXPECT_TRUE(box->isChecked()) << box->text().toStdString();
    // Taken out like any line.
    boxes.front()->click();
    dialogs.front()->findChild<QPushButton*>(QStringLiteral("save"))->click();
    EXPECT_EQ(f.model->job(job.id)->leaveOut->size(), suggestions.size() - 1);
}

// What a pattern new to the list leaves out that the copy holds already is offered for the Trash:
// moved there when the user says so, kept otherwise; a list with nothing new asks nothing.
TEST(LeaveOutDialog, WhatTheCopyHoldsOfANewPatternIsOfferedForTheTrash) {
    struct Case {
        const char* name;
        QString text;
        const char* answer;  // the button pressed; none: no question asked
        bool stays;
    };
    const Case cases[] = {
        {"moved", QStringLiteral("*.bak\n/.cache/"), "moveToTrash", false},
        {"kept", QStringLiteral("*.bak\n/.cache/"), "keepInCopy", true},
        {"nothing new", QStringLiteral("*.bak\n# a note"), nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture d;
        const fs::path source = d.f.folder("src");
        const BackupJob job = jobOf(source, d.f.folder("usb"), Lines{"*.bak"});
        test::writeFile(source / "notes.txt", "n");
        test::writeFile(job.target() / "notes.txt", "n");
        test::writeFile(job.target() / ".cache/app/blob", "copied before the pattern");
        test::writeFile(job.target() / std::string(reserved::markerName), job.id.toString() + "\n");
        d.job = job;
        d.f.show({job});
        LeaveOutDialogOptions options;
        options.homePath = QString::fromStdString(d.home.string());
        options.settleTime = 0ms;
        options.dataHome = d.f.root / "data-home";
        d.dialog = std::make_unique<LeaveOutDialog>(*d.f.model, *d.f.model->job(job.id), options);
        d.dialog->show();
        d.editor()->setPlainText(c.text);
        d.save()->click();
        // The dialog is done at once; the question comes once the copy has been looked through.
        EXPECT_EQ(d.dialog->result(), QDialog::Accepted);
        auto* offer = d.f.model->findChild<LeftOutInCopyOffer*>();
        ASSERT_EQ(offer != nullptr, c.answer != nullptr);
        if (c.answer) {
            QSignalSpy finished(offer, &LeftOutInCopyOffer::finished);
            QMessageBox* box = nullptr;
            ASSERT_TRUE(test::waitUntil([&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->objectName() == QStringLiteral("leftOutInCopy") && w->isVisible())
                        box = qobject_cast<QMessageBox*>(w);
                return box != nullptr;
            }));
            EXPECT_TRUE(box->text().contains(QStringLiteral(".cache"))) << box->text().toStdString();
            test::ViewFixture::press(box, c.answer);
            ASSERT_TRUE(!finished.isEmpty() || finished.wait(60'000));
        }
        EXPECT_EQ(fs::exists(job.target() / ".cache"), c.stays);
        EXPECT_EQ(test::trashedFiles(d.f.root / "data-home/Trash").size(), c.stays ? 0u : 1u);
        EXPECT_TRUE(fs::exists(job.target() / "notes.txt"));
    }
}

// The card's button opens the job's dialog, one per job however often it is pressed; removing the
// job closes it.
TEST(LeaveOutDialog, TheCardButtonOpensTheJobsDialog) {
    test::ViewFixture f;
    const BackupJob job = jobOf(f.folder("src"), f.folder("usb"), Lines{"*.tmp", "build/"});
    f.show({job});
    auto* button = f.in<QPushButton>(job.id, "leaveOutButton");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), QStringLiteral("Bỏ qua (2)…"));
    EXPECT_FALSE(button->toolTip().isEmpty());
    button->click();
    button->click();
    const auto dialogs = f.view->findChildren<LeaveOutDialog*>();
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(dialogs.front()->isVisible());
    EXPECT_EQ(dialogs.front()->findChild<QPlainTextEdit*>(QStringLiteral("patterns"))->toPlainText(),
              QStringLiteral("*.tmp\nbuild/"));

    // A job removed meanwhile leaves nothing to edit: its dialog goes with it.
    const QPointer<LeaveOutDialog> dialog = dialogs.front();
    f.model->remove(job.id);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(!dialog || !dialog->isVisible());
}

}  // namespace
}  // namespace vek
