// SPDX-License-Identifier: GPL-3.0-or-later
// Job cards on the offscreen platform over a real controller and real folders: what each state shows.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "ViewTestSupport.h"
#include "app/model/JobHistory.h"
#include "app/views/PathPairLabel.h"
#include "app/views/SmallWidgets.h"
#include "core/store/JobCodec.h"

namespace vek {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::job;
using test::waitUntil;

// All the jobs go into one window and each card is checked against the row with the same index, so
// the order of `cases`, `jobs` and the cards' ids has to stay in step. Every source folder exists,
// which leaves the destination as the one thing that can disable the run button.
TEST(JobCard, StatusLinesButtonsAndHintFollowTheJobAndItsDrive) {
    // An empty optional leaves that field of the job unset. `name` is also the name of the source
    // folder, which is what the card must show as its title, so it has to be unique and usable as
    // a folder name.
    struct Case {
        const char* name;
        std::optional<std::chrono::hours> ranAgo;
        std::optional<std::string> lastResult;
        std::optional<bool> lastSuccess;
        bool destPresent;
        QString status;
        const char* tone;
        const char* icon;
        bool hint;
    };
    const QString never = QStringLiteral("Chưa sao lưu lần nào");
    // The rows pin the less obvious choices: a result with no success flag still counts as a
    // success (green), a run with no result text leaves the bare "2 giờ trước: " with its trailing
    // space, and an absent destination brings the hint except after a failed run, whose own status
    // line is shown instead.
    const Case cases[] = {
        {"never-run", {}, {}, {}, true, never, "secondary", "", false},
        {"never-run-unplugged", {}, {}, {}, false, never, "secondary", "", true},
        {"failed-unplugged", 2h, "Không tìm thấy nơi lưu.", false, false,
         QStringLiteral("2 giờ trước: Không tìm thấy nơi lưu."), "orange", "dialog-warning", false},
        {"success-unknown", 2h, "Xong", {}, true, QStringLiteral("2 giờ trước: Xong"), "green", "emblem-ok", false},
        {"success-unplugged", 2h, "Xong", true, false, QStringLiteral("2 giờ trước: Xong"), "green", "emblem-ok", true},
        {"no-result", 2h, {}, true, true, QStringLiteral("2 giờ trước: "), "green", "emblem-ok", false},
    };
    test::ViewFixture f;
    std::vector<BackupJob> jobs;
    for (const Case& c : cases) {
        BackupJob j = job(f.folder(std::string("src/") + c.name), f.root / "drives" / c.name);
        // The job above only names its destination path; creating the folder here is what makes
        // the drive present. Rows that skip this step stand for an unplugged drive.
        if (c.destPresent) f.folder(std::string("drives/") + c.name);
        // Counted back from the fixture's own `now`, so that 2h reads as "2 giờ trước".
        if (c.ranAgo) j.lastRun = f.now - *c.ranAgo;
        j.lastResult = c.lastResult;
        j.lastSuccess = c.lastSuccess;
        jobs.push_back(j);
    }
    f.show(jobs);

    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const Case& c = cases[i];
        const Uuid& id = jobs[i].id;
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(f.card(id));
        EXPECT_EQ(f.in<QLabel>(id, "jobName")->text(), qs(c.name));
        auto* status = f.in<QLabel>(id, "statusText");
        EXPECT_EQ(status->text(), c.status);
        EXPECT_EQ(status->property("tone").toString(), QString::fromLatin1(c.tone));
        EXPECT_EQ(f.in<QLabel>(id, "statusIcon")->property("iconName").toString(), QString::fromLatin1(c.icon));
        // `*c.icon != 0` looks at the first character: an empty string starts with the terminator,
        // so the row expects the icon to be hidden. `isVisibleTo` asks about visibility relative
        // to the card, so the answer does not depend on the window being on screen.
        EXPECT_EQ(f.in<QLabel>(id, "statusIcon")->isVisibleTo(f.card(id)), *c.icon != 0);
        auto* hint = f.in<QLabel>(id, "hintLine");
        EXPECT_EQ(hint->isVisibleTo(f.card(id)), c.hint);
        if (c.hint) {
            EXPECT_EQ(hint->text(),
                      QStringLiteral("Nơi lưu chưa sẵn sàng: cắm ổ ngoài là VekBackup tự sao lưu nếu đến hạn."));
            EXPECT_EQ(hint->property("tone").toString(), QStringLiteral("orange"));
        }
        EXPECT_FALSE(f.in<QWidget>(id, "runningRow")->isVisibleTo(f.card(id)));

        auto* action = f.in<QPushButton>(id, "actionButton");
        EXPECT_EQ(action->text(), QStringLiteral("Sao lưu ngay"));
        EXPECT_EQ(action->isEnabled(), c.destPresent);
        EXPECT_EQ(action->toolTip(), c.destPresent ? QString() : QStringLiteral("Chưa thấy nơi lưu, hãy cắm ổ ngoài"));
        auto* openCopy = f.in<QToolButton>(id, "openCopy");
        EXPECT_EQ(openCopy->isEnabled(), c.destPresent);
        EXPECT_EQ(openCopy->toolTip(), QStringLiteral("Mở bản sao trong trình quản lý file"));
        EXPECT_EQ(openCopy->property("iconName").toString(), QStringLiteral("folder-open"));
        auto* remove = f.in<QToolButton>(id, "removeJob");
        EXPECT_TRUE(remove->isEnabled());
        EXPECT_EQ(remove->toolTip(), QStringLiteral("Bỏ việc sao lưu này"));
        EXPECT_EQ(remove->property("iconName").toString(), QStringLiteral("user-trash"));
    }

    // A job kept for the button never backs up by itself: its hint says what to do instead.
    const Uuid& unplugged = jobs[1].id;
    // `jobs[1]` is the "never-run-unplugged" row, whose hint is already showing, so only the
    // wording can change here. Moving rows in the table would break this index.
    f.model->mutate(unplugged, [](BackupJob& j) { j.schedule = Schedule::manual; });
    EXPECT_EQ(f.in<QLabel>(unplugged, "hintLine")->text(),
              QStringLiteral("Nơi lưu chưa sẵn sàng: cắm ổ ngoài rồi bấm “Sao lưu ngay”."));
}

TEST(JobCard, RowTwoShowsScheduleAndMirrorAndOpensTheCopy) {
    test::ViewFixture f;
    BackupJob a = job(f.folder("Tài liệu"), f.folder("usb"));
    a.schedule = Schedule::weekly;
    f.show({a});

    auto* schedule = f.in<QComboBox>(a.id, "schedule");
    ASSERT_EQ(schedule->count(), 4);
    const QStringList titles = {QStringLiteral("Bấm tay"), QStringLiteral("Mỗi giờ"), QStringLiteral("Mỗi ngày"),
                                QStringLiteral("Mỗi tuần")};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(schedule->itemText(i), titles[i]);
    // A weekly schedule must select index 3, the last of the four titles checked above.
    EXPECT_EQ(schedule->currentIndex(), 3);
    EXPECT_EQ(schedule->parentWidget()->width(), 190);
    // Emits the signal that QComboBox sends when a user picks an entry; setting the index from
    // code would not send it. Index 1 is "Mỗi giờ", hence the hourly schedule expected next.
    schedule->activated(1);
    EXPECT_EQ(f.model->job(a.id)->schedule, Schedule::hourly);

    auto* mirror = f.in<QCheckBox>(a.id, "mirror");
    EXPECT_EQ(mirror->text(), QStringLiteral("Xoá theo bản gốc"));
    EXPECT_EQ(mirror->toolTip(), QStringLiteral("Tắt (mặc định): bản sao giữ cả những file bạn đã xoá ở bản gốc."));
    EXPECT_FALSE(mirror->isChecked());

    // The copy is opened only when it is a real folder: not a file or a link planted at its path.
    const fs::path target = f.root / "usb/Tài liệu";
    // `make` puts something, or nothing, at the target path, and `opened` says whether a click on
    // the button may then open it.
    struct Opening {
        const char* name;
        std::function<void()> make;
        bool opened;
    };
    // The link leads to a folder that really exists, so it is turned down for being a link and not
    // for being broken. The plain folder comes as the one positive row, which shows that the
    // button does work at this path.
    const Opening openings[] = {
        {"missing", [] {}, false},
        {"file", [&] { test::writeFile(target, "#!/bin/sh\n"); }, false},
        {"link to a folder", [&] { fs::create_directory_symlink(f.folder("elsewhere"), target); }, false},
        {"folder", [&] { fs::create_directory(target); }, true},
    };
    for (const Opening& o : openings) {
        SCOPED_TRACE(o.name);
        // Clears what the previous row left. `fs::remove` does nothing when the path is missing
        // and deletes a link itself, not the folder behind it. It deletes only empty folders, so a
        // row that puts files into the target would need another way to clean up.
        fs::remove(target);
        o.make();
        // Emptied before each click, so the size checked below counts this row's openings alone.
        f.opened.clear();
        f.in<QToolButton>(a.id, "openCopy")->click();
        f.settle();
        ASSERT_EQ(f.opened.size(), o.opened ? 1u : 0u);
        if (o.opened) {
            EXPECT_EQ(f.opened[0], QUrl::fromLocalFile(qs(target.string())));
        }
    }

    // Paths under the home folder start with "~"; the icon is the source folder's own.
    EXPECT_EQ(f.in<PathPairLabel>(a.id, "jobPaths")->text(), QStringLiteral("~/Tài liệu → ~/usb/Tài liệu"));
    EXPECT_EQ(f.in<QLabel>(a.id, "jobIcon")->property("iconPath").toString(), qs(a.source.string()));
}

// A list written before jobs kept older versions lacks the setting: its jobs keep them, the box says
// so, and showing the list rewrites nothing. A click saves the job, either way.
TEST(JobCard, KeepOlderVersionsIsOnForAnEarlierListAndAClickSavesIt) {
    test::ViewFixture f;
    BackupJob a = job(f.folder("Ảnh"), f.folder("usb"));
    a.schedule = Schedule::weekly;
    // Encoding with the current codec and then dropping one key gives a list that differs from
    // today's only in the missing setting.
    auto stored = encodeJob(a);
    stored.erase("keepVersions");
    const fs::path list = f.root / "data/VekBackup/jobs.json";
    // Laid out by hand so that the comparison after showing is byte for byte: even a rewrite that
    // changed nothing but the spacing would be noticed.
    const std::string earlier = "[\n  " + stored.dump() + "\n]\n";
    test::writeFile(list, earlier);
    // Called without jobs, so the card can only come from the list on disk. The file must
    // therefore be written before this call.
    f.show();
    ASSERT_TRUE(f.card(a.id));
    EXPECT_EQ(test::readFile(list), earlier) << "shown without a change";

    auto* keep = f.in<QCheckBox>(a.id, "keepVersions");
    EXPECT_EQ(keep->text(), QStringLiteral("Giữ phiên bản cũ"));
    EXPECT_EQ(keep->toolTip(), QStringLiteral("Bật (mặc định): bản sao bị thay bằng bản mới hơn được giữ lại trong thư "
                                              "mục .vekbackup-versions ở nơi lưu; những bản cũ nhất được xoá khi cần "
                                              "chỗ."));
    EXPECT_TRUE(keep->isChecked());

    // The box starts checked, so the first click turns it off and the second on again; the order
    // of the two values matters.
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "switched on" : "switched off");
        keep->click();
        EXPECT_EQ(keep->isChecked(), on);
        EXPECT_EQ(f.model->job(a.id)->keepVersions, on);
        // A new `JobListFile` reads the folder again, which shows that the click reached the disk
        // and not just the job in memory.
        const auto saved = JobListFile(f.root / "data").load().jobs;
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved[0].keepVersions, on);
        EXPECT_EQ(saved[0].schedule, Schedule::weekly) << "the rest of the job as it was";
        EXPECT_FALSE(saved[0].mirrorDeletions);
    }

    f.lang.setChoice(AppLanguage::en);
    ASSERT_TRUE(waitUntil([&] { return f.lang.choice() == AppLanguage::en; }));
    // Looked up again after the language change, so the check holds even if the card's widgets
    // were replaced.
    keep = f.in<QCheckBox>(a.id, "keepVersions");
    EXPECT_EQ(keep->text(), QStringLiteral("Keep older versions"));
    EXPECT_TRUE(keep->isChecked());
}

// The card tells how much the older versions take and since when, as the job's latest run that made a
// backup found them: in the language's own way of writing sizes and dates.
TEST(JobCard, OlderVersionsLineFollowsTheLatestBackup) {
    // Noon keeps the local date at 12 November in time zones from UTC-12 to just short of UTC+12,
    // so the expected text does not hang on where the test runs.
    const TimePoint oldest = TimePoint(std::chrono::seconds(1'794'484'800));  // 12 November 2026, noon UTC
    // The line takes its size from the 1'200'000'000, not from the 3000 near the front. Sizes are
    // written in decimal units: 1,200,000,000 / 1,000,000,000 gives the 1.2 GB expected below.
    const VersionsReport held{3, 3000, 0, 0, 0, 1'200'000'000, 40, oldest};
    // Builds the record of a successful backup that finished at `at` and found `versions`; the
    // rest of its report keeps the default values.
    auto backup = [](TimePoint at, const VersionsReport& versions) {
        BackupReport report;
        report.versions = versions;
        return runRecord(at, false, false, report, "Xong", true);
    };
    struct Case {
        const char* name;
        std::vector<std::pair<std::chrono::hours, VersionsReport>> backups;  // how long ago, what it found
        bool stoppedSince;  // a run stopped by an error came after them
        bool shown;
    };
    // Backups are listed oldest first and recorded in that order. The latest one decides, even
    // when it found nothing and an earlier one did, while a run stopped by an error is passed
    // over. The last two rows show that both a size and a time are needed before the line appears.
    const Case cases[] = {
        {"no run", {}, false, false},
        {"held after the last backup", {{48h, {}}, {24h, held}}, false, true},
        {"a run stopped by an error since", {{24h, held}}, true, true},
        {"none held after the last backup", {{48h, held}, {24h, {}}}, false, false},
        {"a time without bytes", {{24h, {0, 0, 0, 0, 0, 0, 0, oldest}}}, false, false},
        {"bytes without a time", {{24h, {0, 0, 0, 0, 0, 5000, 1, std::nullopt}}}, false, false},
    };
    test::ViewFixture f;
    JobHistory history(RunHistory(f.root / "history"));
    std::vector<BackupJob> jobs;
    for (const Case& c : cases) {
        jobs.push_back(job(f.folder(std::string("src/") + c.name), f.folder("usb")));
        for (const auto& [ago, versions] : c.backups) history.record(jobs.back().id, backup(f.now - ago, versions));
        // One hour ago is later than any backup in the table, so this is the job's newest record,
        // yet the line must still come from the backup 24 hours ago.
        if (c.stoppedSince) history.record(jobs.back().id, runRecord(f.now - 1h, true, "Không thấy thư mục gốc"));
    }
    f.show(jobs);
    // The history is attached after the cards are shown, so they have to pick up the recorded runs
    // without being built anew by the test.
    f.model->setHistory(&history);
    for (AppLanguage language : {AppLanguage::vi, AppLanguage::en}) {
        f.lang.setChoice(language);
        // Waits until the new choice has taken effect, as the texts below are compared for one
        // language at a time.
        ASSERT_TRUE(waitUntil([&] { return f.lang.choice() == language; }));
        const QString line = language == AppLanguage::vi ? QStringLiteral("Phiên bản cũ: 1,2 GB, từ 12/11/2026")
                                                         : QStringLiteral("Older versions: 1.2 GB, since Nov 12, 2026");
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            SCOPED_TRACE(std::string(cases[i].name) + (language == AppLanguage::vi ? " (vi)" : " (en)"));
            auto* versions = f.in<QLabel>(jobs[i].id, "versionsLine");
            ASSERT_TRUE(versions);
            EXPECT_EQ(versions->isVisibleTo(f.card(jobs[i].id)), cases[i].shown);
            // A hidden line must be empty as well, so no text from an earlier state is left in it.
            EXPECT_EQ(versions->text(), cases[i].shown ? line : QString());
        }
    }
    // `history` is declared after the fixture and so is destroyed before it. Detaching it here
    // keeps the controller from holding a pointer to a dead object while the fixture is torn down.
    f.model->setHistory(nullptr);
}

TEST(JobCard, APermissionsLineFollowsOnlyTheRunThatFirstFoundThemLost) {
    struct Case {
        const char* name;
        std::optional<std::chrono::hours> lostAgo;  // when the first run that found it finished
        bool shown;
    };
    // Every job last ran 2 hours ago. A loss found 2 hours ago belongs to that run and is shown;
    // one found 30 hours ago belongs to an earlier run and is not repeated.
    const Case cases[] = {
        {"never lost", {}, false},
        {"lost at the last run", 2h, true},
        {"lost at an earlier run", 30h, false},
    };
    test::ViewFixture f;
    std::vector<BackupJob> jobs;
    for (const Case& c : cases) {
        BackupJob j = job(f.folder(std::string("src/") + c.name), f.folder("usb"));
        j.lastRun = f.now - 2h;
        j.lastResult = "Xong";
        j.lastSuccess = true;
        // Both times are taken from the same `f.now`, so in the 2h row the loss and the last run
        // carry exactly the same time.
        if (c.lostAgo) j.permissionsLostAt = f.now - *c.lostAgo;
        jobs.push_back(j);
    }
    f.show(jobs);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto* line = f.in<QLabel>(jobs[i].id, "permissionsLostLine");
        ASSERT_TRUE(line);
        EXPECT_EQ(line->isVisibleTo(f.card(jobs[i].id)), cases[i].shown);
        EXPECT_EQ(
            line->text(),
            cases[i].shown
                ? QStringLiteral("Ổ này không giữ quyền truy cập của file: ai đọc được ổ đều đọc được các file này.")
                : QString());
    }
}

// The home path is replaced wherever it occurs, not just at the start: in "/mnt/home/an/x" the
// middle "/home/an" becomes "~", giving "/mnt~/x". "/media/an/USB" does not contain the whole home
// path and stays as it is.
TEST(JobCard, DisplayPathWritesEveryHomeAsTilde) {
    const QString home = QStringLiteral("/home/an");
    EXPECT_EQ(displayPath("/home/an/Ảnh", home), QStringLiteral("~/Ảnh"));
    EXPECT_EQ(displayPath("/media/an/USB", home), QStringLiteral("/media/an/USB"));
    EXPECT_EQ(displayPath("/mnt/home/an/x", home), QStringLiteral("/mnt~/x"));
}

// A folder whose name is not UTF-8 (from an old drive, an archive) is shown as the file manager shows
// it, and opened by its very bytes.
TEST(JobCard, AFolderNameThatIsNotUtf8IsShownMarkedAndOpenedByItsBytes) {
    test::ViewFixture f;
    // The bytes 0xff and 0xfe never occur in UTF-8, and each shows up as one U+FFFD in the text
    // below. The second escape ends before "p" only because "p" is not a hex digit; a letter from
    // a to f there would be read as part of it.
    const std::string name = "d\xff\xfep";
    BackupJob a = job(f.folder(name), f.folder("usb"));
    f.show({a});
    // The button opens only a real folder, so the copy has to exist before the click. `target()`
    // carries the same raw bytes as the source's name.
    fs::create_directories(a.target());
    f.in<QToolButton>(a.id, "openCopy")->click();
    f.settle();
    ASSERT_EQ(f.opened.size(), 1u);
    // Compares bytes with bytes: the path is taken in its percent-encoded form and decoded to a
    // byte array. Going through a decoded QString could turn the two invalid bytes into
    // replacement characters and hide a wrong path.
    EXPECT_EQ(QByteArray::fromPercentEncoding(f.opened[0].path(QUrl::FullyEncoded).toLatin1()).toStdString(),
              a.target().native());
    EXPECT_EQ(f.opened[0].scheme(), QStringLiteral("file"));
    EXPECT_EQ(f.in<PathPairLabel>(a.id, "jobPaths")->text(),
              QStringLiteral("~/d\uFFFD\uFFFDp (mã hoá không hợp lệ) → ~/usb/d\uFFFD\uFFFDp (mã hoá không hợp lệ)"));
}

TEST(JobCard, MissingSourceShowsTheRootFolderIcon) {
    test::ViewFixture f;
    // "gone" is only named, never created, so there is no folder to take an icon from and the card
    // falls back to "/".
    BackupJob a = job(f.root / "gone", f.folder("usb"));
    f.show({a});
    auto* icon = f.in<QLabel>(a.id, "jobIcon");
    EXPECT_EQ(icon->property("iconPath").toString(), QStringLiteral("/"));
    // Drawn to fill the frame, not at a small size inside it.
    EXPECT_EQ(icon->pixmap().deviceIndependentSize().toSize(), icon->size());
}

// A destination that is a link to a drive that is away ("~/Backup" -> an unplugged drive) is absent
// by the one rule the card and the due check share: links followed.
TEST(JobCard, BrokenLinkDestinationIsAbsentForTheCardAndTheDueCheck) {
    test::ViewFixture f;
    // Nothing is ever created at "unplugged", so the link itself exists but following it finds no
    // folder.
    fs::create_directory_symlink(f.root / "unplugged", f.root / "Backup");
    BackupJob linked = job(f.folder("A"), f.root / "Backup");  // daily and never ran: due
    // The counterpart with a present destination: it shows that the due check does start runs, so
    // the linked job's silence means something.
    BackupJob other = job(f.folder("B"), f.folder("usb"));
    f.show({linked, other});
    std::vector<Uuid> started;
    // The running id is also cleared when a run ends; keeping only the set values makes `started`
    // a list of starts in order.
    QObject::connect(f.model.get(), &BackupController::runningIDChanged, [&] {
        if (f.model->runningID()) started.push_back(*f.model->runningID());
    });

    EXPECT_TRUE(f.in<QLabel>(linked.id, "hintLine")->isVisibleTo(f.card(linked.id)));
    EXPECT_FALSE(f.in<QPushButton>(linked.id, "actionButton")->isEnabled());
    EXPECT_TRUE(f.in<QPushButton>(other.id, "actionButton")->isEnabled());

    f.model->runDue();
    // A recorded last run and an idle controller together mean that the other job has finished,
    // not merely that it has not started yet.
    ASSERT_TRUE(waitUntil([&] { return f.model->job(other.id)->lastRun && !f.model->isRunning(); }));
    // Exact equality rules out a start of the linked job as well as a second start of the other
    // one.
    EXPECT_EQ(started, std::vector<Uuid>{other.id});
    EXPECT_FALSE(f.model->job(linked.id)->lastRun);
}

// A drive plugged in while the window is hidden shows when the window is shown again; one pulled
// while it is open shows at the next look (a mount change, the minute's tick).
TEST(JobCard, AvailabilityIsRedrawnWhenShownAndWhenDrivesChange) {
    test::ViewFixture f;
    // The destination is only named here, so the card starts out with its drive absent.
    BackupJob a = job(f.folder("A"), f.root / "usb");
    f.show({a});
    // Both helpers find the widget afresh at each call, so they can be used across redraws.
    auto runnable = [&] { return f.in<QPushButton>(a.id, "actionButton")->isEnabled(); };
    auto hint = [&] { return f.in<QLabel>(a.id, "hintLine")->isVisibleTo(f.card(a.id)); };
    EXPECT_FALSE(runnable());
    EXPECT_TRUE(hint());

    f.view->hide();
    // Created while the window is hidden and with no explicit recheck, so showing the window is
    // the only thing the test does to bring the card up to date.
    f.folder("usb");
    f.view->show();
    f.settle();
    EXPECT_TRUE(runnable());
    EXPECT_FALSE(hint());

    fs::remove(f.root / "usb");
    // Calls the look directly instead of waiting for a mount change or the minute's tick.
    f.view->recheck();
    f.settle();
    EXPECT_FALSE(runnable());
    EXPECT_TRUE(hint());
}

TEST(JobCard, RunningCardOffersStopAndKeepsItsJob) {
    test::ViewFixture f;
    BackupJob a = job(f.folder("A"), f.folder("usb"));
    BackupJob b = job(f.folder("B"), f.folder("usb2"));
    test::writeFile(a.source / "1.txt", "one");
    test::writeFile(a.source / "2.txt", "two");
    f.show({a, b});
    // Closed before the click, so that the run starts a copy and then stays in progress while the
    // card is examined. The checks below would otherwise race with the end of the run.
    f.files.closeGate();

    f.in<QPushButton>(a.id, "actionButton")->click();
    ASSERT_TRUE(waitUntil([&] { return f.files.copiesStarted() >= 1; }));
    // Lets pending events reach the card, since the wait above only watches the copying and not
    // the window.
    QCoreApplication::processEvents();
    auto* action = f.in<QPushButton>(a.id, "actionButton");
    EXPECT_EQ(action->text(), QStringLiteral("Dừng"));
    EXPECT_TRUE(action->isEnabled());
    EXPECT_FALSE(f.in<QToolButton>(a.id, "removeJob")->isEnabled());
    EXPECT_TRUE(f.in<QWidget>(a.id, "runningRow")->isVisibleTo(f.card(a.id)));
    EXPECT_FALSE(f.in<QWidget>(a.id, "statusRow")->isVisibleTo(f.card(a.id)));
    // Compared with the controller's current text and not with a fixed string, so the test does
    // not depend on its wording.
    EXPECT_EQ(f.in<ElidedLabel>(a.id, "runningInfo")->text(), f.model->runningInfo());
    // The other card waits: no run while one is in progress, but it can still be removed.
    EXPECT_FALSE(f.in<QPushButton>(b.id, "actionButton")->isEnabled());
    EXPECT_TRUE(f.in<QToolButton>(b.id, "removeJob")->isEnabled());

    // The drive goes away mid-run: a running card shows no hint line.
    fs::rename(f.root / "usb", f.root / "usb-away");
    // Changing the schedule makes the card take in the job again while its drive is gone, which is
    // when a hint could wrongly appear.
    f.model->mutate(a.id, [](BackupJob& j) { j.schedule = Schedule::hourly; });
    f.settle();
    // Confirms that the controller has noticed the missing folder; without this the hidden hint
    // could be due to an outdated look.
    EXPECT_EQ(f.model->folderLooks().destination(a), JobFolderLooks::State::absent);
    EXPECT_FALSE(f.in<QLabel>(a.id, "hintLine")->isVisibleTo(f.card(a.id)));
    // Put back before the gate opens, so that the run finds its destination again when it goes on.
    fs::rename(f.root / "usb-away", f.root / "usb");

    // Stop is pressed while the copy is still held, so the request is in place before any copying
    // can go on. Opening the gate first could let the run finish by itself.
    action->click();  // Dừng
    f.files.openGate();
    ASSERT_TRUE(waitUntil([&] { return !f.model->isRunning(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(f.in<QPushButton>(a.id, "actionButton")->text(), QStringLiteral("Sao lưu ngay"));
    EXPECT_TRUE(f.in<QWidget>(a.id, "statusRow")->isVisibleTo(f.card(a.id)));
    // A run that the user stopped still counts as a run and leaves its time on the job.
    EXPECT_TRUE(f.model->job(a.id)->lastRun.has_value());
}

// A failure text longer than two lines ends in "…" where it is cut, and the whole of it is in the tooltip.
TEST(JobCard, LongStatusIsCutAtTwoLinesWithTheWholeTextInTheTooltip) {
    test::ViewFixture f;
    BackupJob j = job(f.folder("src"), f.folder("dst"));
    j.lastRun = f.now - std::chrono::hours(2);
    std::string longText = "Không chép được: ";
    // Forty numbered parts make the text far longer than two lines, and the word appended after
    // them serves as a marker: if it shows up in the label, nothing was cut.
    for (int i = 0; i < 40; ++i) longText += "thư mục con " + std::to_string(i) + "/";
    longText += "CUỐI";
    j.lastResult = longText;
    j.lastSuccess = false;
    f.show({j});
    auto* status = f.in<QLabel>(j.id, "statusText");
    const QString whole = QStringLiteral("2 giờ trước: ") + qs(longText);
    // The tooltip holding the whole text is the sign that the cut has been made, so the label's
    // own text is checked only after this wait.
    ASSERT_TRUE(waitUntil([&] { return status->toolTip() == whole; }));
    EXPECT_TRUE(status->text().endsWith(QChar(0x2026)));
    EXPECT_FALSE(status->text().contains(QStringLiteral("CUỐI")));
    // The label's text carries its own line break, so one newline at most means two lines at most.
    EXPECT_LE(status->text().count(QLatin1Char('\n')), 1);
    QCoreApplication::processEvents();
    // The drawn height is checked too, since a line that is too wide could wrap again without
    // adding a newline. The 4 pixels are slack: with a line spacing of 17, the limit is 38, less
    // than three lines.
    EXPECT_LE(status->height(), QFontMetrics(status->font()).lineSpacing() * 2 + 4)
        << status->text().toStdString() << " w=" << status->width();

    // A short text is shown whole, without a tooltip.
    f.model->mutate(j.id, [](BackupJob& changed) { changed.lastResult = "Xong"; });
    // Waiting for the short text first makes sure that the empty tooltip belongs to the new status
    // and that the old one was cleared.
    ASSERT_TRUE(waitUntil([&] { return status->text() == QStringLiteral("2 giờ trước: Xong"); }));
    EXPECT_TRUE(status->toolTip().isEmpty());
}

}  // namespace
}  // namespace vek
