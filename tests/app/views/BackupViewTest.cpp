// SPDX-License-Identifier: GPL-3.0-or-later
// The window's view on the offscreen platform over a real controller: empty state, footer,
// confirmations, alerts and the language switch.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "ViewTestSupport.h"
#include "core/lang/Translate.h"

namespace vek {
namespace {

namespace fs = std::filesystem;
using test::job;
using test::waitUntil;

// Searches all descendants of the view by object name and type. findChild gives null when nothing
// matches and the tests use the result directly, so a widget's object name is part of what they
// rely on. Widgets that every card repeats are looked up with f.in and a job id instead, since one
// name would match several of them.
template <class T>
T* find(QWidget& view, const char* name) {
    return view.findChild<T*>(QString::fromLatin1(name));
}

// No picker answers are queued here, so each click ends after its first question. Two clicks
// therefore leave exactly two titles, and their being equal shows that both buttons start the same
// flow. A flow that went on to the destination question would leave more.
TEST(BackupView, EmptyStateAndBothAddButtonsAskForFolders) {
    test::ViewFixture f;
    BackupView& view = f.show();
    EXPECT_TRUE(find<QWidget>(view, "emptyState")->isVisible());
    EXPECT_FALSE(find<QWidget>(view, "jobList")->isVisible());
    EXPECT_EQ(find<QLabel>(view, "emptyTitle")->text(), QStringLiteral("Chưa có việc sao lưu nào"));
    EXPECT_EQ(find<QLabel>(view, "emptyIcon")->property("iconName").toString(), QStringLiteral("drive-harddisk"));
    EXPECT_EQ(find<QPushButton>(view, "emptyAddButton")->text(), QStringLiteral("Thêm việc sao lưu…"));
    auto* add = find<QPushButton>(view, "addButton");
    EXPECT_EQ(add->text(), QStringLiteral("Thêm việc sao lưu"));
    EXPECT_EQ(add->property("iconName").toString(), QStringLiteral("list-add"));

    find<QPushButton>(view, "emptyAddButton")->click();
    add->click();
    ASSERT_EQ(f.pickerTitles.size(), 2u);
    EXPECT_EQ(f.pickerTitles[0], QStringLiteral("Chọn thư mục cần sao lưu"));
    EXPECT_EQ(f.pickerTitles[1], f.pickerTitles[0]);
}

// The window asks for the two folders; the controller checks the pair and the window adds the job,
// which runs at once.
TEST(BackupView, AddingAsksForTwoFoldersAndRunsTheCheckedJob) {
    test::ViewFixture f;
    BackupView& view = f.show();
    auto* add = find<QPushButton>(view, "addButton");

    // An empty optional plays the user cancelling the picker.
    f.pickerAnswers = {std::nullopt};
    add->click();
    EXPECT_EQ(f.pickerTitles.size(), 1u);  // the second picker is not shown
    EXPECT_EQ(f.pickerTitles[0] + QStringLiteral(" | ") + f.pickerPrompts[0],
              QStringLiteral("Chọn thư mục cần sao lưu | Chọn thư mục này"));

    // pickerTitles keeps growing over the whole test: one title from the cancelled click, then two
    // from this one, which makes three. Index 2 is thus the question for the destination.
    f.pickerAnswers = {f.folder("x/Photos"), std::nullopt};
    add->click();
    ASSERT_EQ(f.pickerTitles.size(), 3u);
    EXPECT_EQ(f.pickerTitles[2] + QStringLiteral(" | ") + f.pickerPrompts[2],
              qs(L("Chọn nơi lưu bản sao (ổ cứng ngoài, USB, thư mục iCloud Drive / Google Drive…)")) +
                  QStringLiteral(" | Lưu bản sao ở đây"));
    // What follows checks that nothing happened, so pending work gets its chance first. Checked
    // straight after the click, a job added a moment later would go unnoticed.
    f.settle();
    EXPECT_TRUE(f.model->jobs().empty());
    EXPECT_FALSE(f.model->hasMessage());
    EXPECT_FALSE(fs::exists(f.root / "data/VekBackup/jobs.json"));

    test::writeFile(f.root / "x/Photos/p.jpg", "photo");
    f.pickerAnswers = {f.root / "x/Photos", f.folder("usb")};
    add->click();
    ASSERT_TRUE(waitUntil([&] { return f.model->jobs().size() == 1; }));
    EXPECT_EQ(f.model->jobs()[0].source, f.root / "x/Photos");
    EXPECT_EQ(f.model->jobs()[0].destination, f.root / "usb");
    // Both conditions are needed: "not running" alone is also true before the run has started, and
    // the copied file alone can be there while the run is still finishing.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(f.root / "usb/Photos/p.jpg") && !f.model->isRunning(); }));

    // A pair the controller refuses is shown, and nothing is added.
    f.pickerAnswers = {f.folder("docs"), f.folder("docs/inner")};
    // The destination docs/inner lies inside the source docs. The count checked below stays at 1
    // because the Photos job from the step before is still there.
    add->click();
    ASSERT_TRUE(waitUntil([&] { return f.model->hasMessage(); }));
    EXPECT_EQ(f.model->messageText(), qs(L("Nơi lưu không được nằm bên trong thư mục cần sao lưu.")));
    EXPECT_EQ(f.model->jobs().size(), 1u);
}

TEST(BackupView, MirrorSwitchWaitsForConfirmation) {
    test::ViewFixture f;
    BackupJob a = job(f.folder("A"), f.folder("usb"));
    f.show({a});
    // Looks the box up afresh on every use, so no pointer to it is held across changes to the
    // model.
    auto mirror = [&] { return f.in<QCheckBox>(a.id, "mirror"); };

    // A click flips a QCheckBox by itself, before any answer is given. Finding it unchecked right
    // afterwards means the view has put it back while the question is open.
    mirror()->click();
    EXPECT_FALSE(mirror()->isChecked()) << "stays off until the user confirms";
    QMessageBox* box = f.dialog("mirrorConfirmation");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("Xoá ở bản sao những file đã xoá ở bản gốc?"));
    EXPECT_TRUE(box->informativeText().startsWith(QStringLiteral("Bản sao sẽ giống hệt bản gốc.")));
    EXPECT_EQ(box->buttonRole(box->findChild<QAbstractButton*>(QStringLiteral("confirmButton"))),
              QMessageBox::DestructiveRole);
    EXPECT_EQ(box->findChild<QAbstractButton*>(QStringLiteral("confirmButton"))->text(), QStringLiteral("Bật"));
    EXPECT_EQ(box->findChild<QAbstractButton*>(QStringLiteral("cancelButton"))->text(), QStringLiteral("Huỷ"));
    // Buttons are pressed by object name, which stays the same in both languages while their text
    // does not. After the press, the lookup for the dialog must come back empty, or the next round
    // could pick up the old question.
    test::ViewFixture::press(box, "cancelButton");
    EXPECT_FALSE(f.model->job(a.id)->mirrorDeletions);
    EXPECT_FALSE(mirror()->isChecked());
    EXPECT_FALSE(f.dialog("mirrorConfirmation"));

    // Starts again from the same off state, so the only difference from the round above is the
    // answer. The model's flag may change only on this path.
    mirror()->click();
    test::ViewFixture::press(f.dialog("mirrorConfirmation"), "confirmButton");
    EXPECT_TRUE(f.model->job(a.id)->mirrorDeletions);
    EXPECT_TRUE(mirror()->isChecked());

    // Off takes effect at once, without a question.
    mirror()->click();
    EXPECT_FALSE(f.model->job(a.id)->mirrorDeletions);
    EXPECT_FALSE(f.dialog("mirrorConfirmation"));
}

TEST(BackupView, RemovalAsksFirstAndActsOnTheJobItAskedAbout) {
    test::ViewFixture f;
    BackupJob a = job(f.folder("Ảnh"), f.folder("usb"));
    BackupJob b = job(f.folder("Nhạc"), f.folder("usb"));
    BackupView& view = f.show({a, b});

    f.in<QToolButton>(a.id, "removeJob")->click();
    QMessageBox* box = f.dialog("removeConfirmation");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("Bỏ việc sao lưu “Ảnh”?"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("Các bản sao đã có vẫn được giữ nguyên."));
    EXPECT_EQ(box->findChild<QAbstractButton*>(QStringLiteral("confirmButton"))->text(), QStringLiteral("Bỏ việc này"));
    test::ViewFixture::press(box, "cancelButton");
    EXPECT_EQ(f.model->jobs().size(), 2u);

    // Removed by other means while the question is open: accepting removes nothing more.
    f.in<QToolButton>(a.id, "removeJob")->click();
    box = f.dialog("removeConfirmation");
    // The job goes while its question is still open, and the same box is then answered, so the
    // dialog has to outlive its job. The list shrinks from a, b to b alone. If the answer went by
    // position instead of id, index 0 would now be b and the list would end up empty.
    f.model->remove(a.id);
    test::ViewFixture::press(box, "confirmButton");
    ASSERT_EQ(f.model->jobs().size(), 1u);
    EXPECT_EQ(f.model->jobs()[0].id, b.id);

    // Removing the last job must also swap the list for the empty state, without the window being
    // opened again.
    f.in<QToolButton>(b.id, "removeJob")->click();
    test::ViewFixture::press(f.dialog("removeConfirmation"), "confirmButton");
    EXPECT_TRUE(f.model->jobs().empty());
    EXPECT_TRUE(find<QWidget>(view, "emptyState")->isVisible());
    EXPECT_FALSE(find<QWidget>(view, "jobList")->isVisible());
    EXPECT_TRUE(fs::exists(f.root / "Ảnh")) << "removing a job touches no folder";
}

TEST(BackupView, MessageAlertAndOpenAtLoginThatSpringsBack) {
    test::ViewFixture f;
    // A file where the autostart folder should be: switching on must fail.
    test::writeFile(f.root / "autostart", "not a folder");
    BackupView& view = f.show();
    auto* login = find<QCheckBox>(view, "openAtLogin");
    EXPECT_EQ(login->text(), QStringLiteral("Mở khi đăng nhập để tự sao lưu"));
    EXPECT_EQ(login->toolTip(), QStringLiteral("Cần bật để VekBackup tự sao lưu theo lịch sau khi khởi động lại máy."));
    EXPECT_FALSE(login->isChecked());

    login->click();
    EXPECT_FALSE(login->isChecked()) << "shows what the desktop reports";
    ASSERT_TRUE(f.model->hasMessage());
    EXPECT_TRUE(f.model->messageText().startsWith(QStringLiteral("Không bật được: ")));
    QMessageBox* alert = f.dialog("messageAlert");
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("VekBackup"));
    EXPECT_EQ(alert->text(), f.model->messageText());
    // Closing the alert is what clears the message in the model. The last check of this test, that
    // a successful switch leaves no message, depends on this one being gone.
    test::ViewFixture::press(alert, "okButton");
    EXPECT_FALSE(f.model->hasMessage());
    EXPECT_FALSE(f.dialog("messageAlert"));

    // With the blocking file gone the same click can succeed. It turns the setting on, not off,
    // only because the failed attempt left the box unchecked.
    fs::remove(f.root / "autostart");
    login->click();
    EXPECT_TRUE(login->isChecked());
    EXPECT_TRUE(f.login.isEnabled());
    EXPECT_FALSE(f.model->hasMessage());
}

// What a click on a job's notification leads to: the list scrolled to that job's card.
TEST(BackupView, ShowJobScrollsItsCardIntoView) {
    test::ViewFixture f;
    std::vector<BackupJob> jobs;
    for (int i = 0; i < 8; ++i) jobs.push_back(job(f.folder("Nguồn " + std::to_string(i)), f.folder("usb")));
    BackupView& view = f.show(jobs);
    // isVisible() stays true for a card that is merely scrolled away. The visible region is
    // clipped by the parents, so it is empty exactly when no part of the card shows in the list.
    const auto shown = [&](const Uuid& id) { return !f.card(id)->visibleRegion().isEmpty(); };
    ASSERT_TRUE(shown(jobs.front().id));
    ASSERT_FALSE(shown(jobs.back().id)) << "the window is too tall for this test";

    view.showJob(jobs.back().id);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown(jobs.back().id));
    view.showJob(Uuid::random());  // a job removed meanwhile: nothing happens
    EXPECT_TRUE(shown(jobs.back().id));
}

TEST(BackupView, LanguageSwitchRedrawsFooterCardsAndOpenDialogs) {
    test::ViewFixture f;
    f.giveFeedAddress();
    BackupJob a = job(f.folder("Ảnh"), f.folder("usb"));
    // Thirty hours back from any time after 06:00 falls on the day before: from 12:00 it is 06:00
    // yesterday. The status line checked at the end counts on that.
    a.lastRun = f.now - std::chrono::hours(30);
    a.lastResult = "Đã sao lưu";
    a.lastSuccess = true;
    BackupView& view = f.show({a});
    // Both questions are left open on purpose, so that the switch has to translate dialogs already
    // on screen. The clicks return without waiting for an answer, which lets the two be open
    // together.
    f.in<QToolButton>(a.id, "removeJob")->click();
    f.in<QCheckBox>(a.id, "mirror")->click();

    auto* menuButton = find<QToolButton>(view, "languageMenu");
    EXPECT_EQ(menuButton->text(), QStringLiteral("Tiếng Việt"));
    EXPECT_EQ(menuButton->toolTip(), QStringLiteral("Ngôn ngữ"));
    EXPECT_EQ(menuButton->property("iconName").toString(), QStringLiteral("preferences-desktop-locale"));
    // Flattens the menu into strings, a dash for a separator and a star after a checked entry, so
    // that one comparison covers order, wording and the current choice.
    QStringList entries;
    for (QAction* action : menuButton->menu()->actions())
        entries << (action->isSeparator() ? QStringLiteral("—")
                                          : action->text() + (action->isChecked() ? QStringLiteral("*") : QString()));
    EXPECT_EQ(entries,
              (QStringList{QStringLiteral("Ngôn ngữ"), QStringLiteral("Theo hệ thống*"), QStringLiteral("Tiếng Việt"),
                           QStringLiteral("English"), QStringLiteral("—"),
                           QStringLiteral("Menu và hộp thoại chuẩn của hệ thống chưa có tiếng Việt: chúng hiện "
                                          "bằng tiếng Anh hoặc theo ngôn ngữ của máy.")}));

    // Picked from the menu, as a user does.
    menuButton->menu()->findChild<QAction*>(QStringLiteral("language-en"))->trigger();
    ASSERT_TRUE(waitUntil([&] { return f.lang.choice() == AppLanguage::en; }));

    EXPECT_EQ(menuButton->text(), QStringLiteral("English"));
    EXPECT_TRUE(menuButton->menu()->findChild<QAction*>(QStringLiteral("language-en"))->isChecked());
    EXPECT_EQ(find<QPushButton>(view, "addButton")->text(), QStringLiteral("Add backup job"));
    EXPECT_EQ(find<QPushButton>(view, "updateCheckButton")->text(), QStringLiteral("Check for updates…"));
    EXPECT_EQ(f.in<QPushButton>(a.id, "actionButton")->text(), QStringLiteral("Back up now"));
    EXPECT_EQ(f.in<QComboBox>(a.id, "schedule")->itemText(2), QStringLiteral("Daily"));
    // The relative date follows the language; the stored result keeps its own.
    EXPECT_EQ(f.in<QLabel>(a.id, "statusText")->text(), QStringLiteral("Yesterday: Đã sao lưu"));
    EXPECT_EQ(f.dialog("removeConfirmation")->text(), QStringLiteral("Remove the backup job “Ảnh”?"));
    EXPECT_EQ(f.dialog("mirrorConfirmation")->findChild<QAbstractButton*>(QStringLiteral("cancelButton"))->text(),
              QStringLiteral("Cancel"));
}

// At the narrowest window, in either language and the default font, no footer text is cut.
TEST(BackupView, FooterFitsTheNarrowestWindowInBothLanguages) {
    test::ViewFixture f;
    f.giveFeedAddress();  // the footer at its fullest
    BackupView& view = f.show();
    view.resize(560, 380);
    for (AppLanguage language : {AppLanguage::vi, AppLanguage::en}) {
        f.lang.setChoice(language);
        ASSERT_TRUE(waitUntil([&] { return f.lang.choice() == language; }));
        // New texts change the size hints, and Qt redoes the layout through posted events. Without
        // this the widths measured below would still belong to the previous language.
        QCoreApplication::processEvents();
        for (const char* name : {"addButton", "languageMenu", "updateCheckButton", "quitButton", "openAtLogin"}) {
            SCOPED_TRACE(name);
            auto* widget = find<QWidget>(view, name);
            // Two ways to be cut: squeezed below the size hint, or pushed past the edge. The right
            // edge is mapped into the view's coordinates, so in a view 560 wide a button 100 wide
            // starting at 470 ends at 570 and fails.
            EXPECT_GE(widget->width(), widget->sizeHint().width());
            EXPECT_LE(widget->mapTo(&view, QPoint(widget->width(), 0)).x(), view.width());
        }
    }
}

TEST(BackupView, QuitFromTheFooterOrCtrlQ) {
    test::ViewFixture f;
    BackupView& view = f.show();
    int asked = 0;
    QObject::connect(&view, &BackupView::quitRequested, [&] { ++asked; });

    auto* quit = find<QToolButton>(view, "quitButton");
    EXPECT_TRUE(quit->isVisible());
    EXPECT_EQ(quit->defaultAction()->text(), QStringLiteral("Thoát"));
    EXPECT_EQ(quit->toolTip(), QStringLiteral("Thoát VekBackup (Ctrl+Q)"));
    quit->click();
    EXPECT_EQ(asked, 1);

    // Key shortcuts act only in the active window, so the key is sent once activation is
    // confirmed. The counter runs on from the click, and 2 means each way asked exactly once.
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    QTest::keyClick(&view, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(asked, 2);
}

// A job whose copy was made before finds an empty folder where its drive was: the button asks before
// a new copy starts there, and only a yes writes anything.
TEST(BackupView, ANewCopyWhereTheCopyWasMissingIsAskedForOnce) {
    test::ViewFixture f;
    BackupJob a = job(f.folder("Ảnh"), f.folder("usb"));
    test::writeFile(f.root / "Ảnh" / "1.jpg", "photo");
    // A recorded success together with an empty usb folder is what makes the button ask. A job
    // that never ran would have no earlier copy to miss.
    a.lastRun = f.now - std::chrono::hours(30);
    a.lastSuccess = true;
    f.show({a});
    auto* action = f.in<QPushButton>(a.id, "actionButton");
    ASSERT_TRUE(action->isEnabled()) << "the user may still choose this folder";

    action->click();
    ASSERT_TRUE(test::waitUntil([&] { return f.dialog("newCopyConfirmation") != nullptr; }));
    QMessageBox* box = f.dialog("newCopyConfirmation");
    EXPECT_EQ(box->text(), QStringLiteral("Chưa tìm thấy ổ của việc “Ảnh”"));
    EXPECT_TRUE(box->informativeText().startsWith(QStringLiteral("Không thấy bản sao đã làm trước đây ở ")));
    EXPECT_EQ(box->findChild<QAbstractButton*>(QStringLiteral("confirmButton"))->text(),
              QStringLiteral("Chép vào đây"));
    // Compares the whole job with the one handed in, so a change to any compared field, such as
    // the last run, would show.
    EXPECT_EQ(f.model->jobs()[0], a) << "asking records nothing";
    test::ViewFixture::press(box, "cancelButton");
    EXPECT_TRUE(fs::is_empty(f.root / "usb"));

    f.settle();
    action->click();
    ASSERT_TRUE(test::waitUntil([&] { return f.dialog("newCopyConfirmation") != nullptr; }));
    test::ViewFixture::press(f.dialog("newCopyConfirmation"), "confirmButton");
    // lastRun already holds a value from the setup, so the wait looks for a different one; testing
    // only that it is set would pass before the run began.
    ASSERT_TRUE(test::waitUntil([&] { return f.model->jobs()[0].lastRun != a.lastRun && !f.model->isRunning(); }));
    EXPECT_EQ(test::readFile(f.root / "usb" / "Ảnh" / "1.jpg"), "photo");
    EXPECT_TRUE(f.model->jobs()[0].drive);
}

}  // namespace
}  // namespace vek
