// SPDX-License-Identifier: GPL-3.0-or-later
// The keyboard reaches what the mouse does: Tab walks each window's controls in reading order and
// stops only where something visible, with a name, takes the focus; Enter and Escape do what they do
// in every other desktop application.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include "ViewTestSupport.h"
#include "app/views/CopyTreeModel.h"
#include "app/views/LeaveOutDialog.h"
#include "app/views/RestoreWindow.h"
#include "app/views/RunDetailsDialog.h"

namespace vek {
namespace {

using test::waitUntil;
using test::writeFile;

void activate(QWidget* window) {
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

// The controls Tab stops at from the window's first one, once round, by their object names (the
// class where a control has none). Each stop must be visible and announced with a name.
std::vector<std::string> tabChain(QWidget* window, QWidget* first) {
    first->setFocus(Qt::TabFocusReason);
    std::vector<std::string> out;
    for (int i = 0; i < 60; ++i) {
        QWidget* focused = QApplication::focusWidget();
        if (!focused) {
            out.push_back("(nothing)");
            break;
        }
        if (i > 0 && focused == first) break;
        std::string name = focused->objectName().toStdString();
        if (name.empty()) name = focused->metaObject()->className();
        out.push_back(name);
        EXPECT_TRUE(focused->isVisible() && focused->window() == window) << name << " is not on screen";
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(focused);
        EXPECT_TRUE(iface && !iface->text(QAccessible::Name).trimmed().isEmpty()) << name << " has no name";
        QTest::keyClick(focused, Qt::Key_Tab);
    }
    return out;
}

struct Scene {
    Scene() {
        job = test::job(f.folder("Documents"), f.folder("usb"));
        writeFile(job.source / "a.txt", "a");
        f.show({job});
        f.model->setHistory(&history);
        f.model->run(job.id);
        EXPECT_TRUE(waitUntil([&] { return !f.model->isRunning(); }));
        f.settle();
    }
    test::ViewFixture f;
    JobHistory history{RunHistory(f.root / "history")};
    BackupJob job;
};

TEST(Keyboard, TabWalksEachWindowThroughVisibleNamedControlsInReadingOrder) {
    Scene s;
    test::ViewFixture& f = s.f;
    activate(f.view.get());
    if (::testing::Test::HasFatalFailure()) return;
    auto* details = f.in<QPushButton>(s.job.id, "detailsLink");
    ASSERT_TRUE(details && details->isVisible());
    EXPECT_EQ(tabChain(f.view.get(), details),
              (std::vector<std::string>{"detailsLink", "actionButton", "restoreButton", "leaveOutButton", "schedule",
                                        "mirror", "keepVersions", "openCopy", "removeJob", "addButton", "languageMenu",
                                        "openAtLogin", "quitButton"}));

    auto* restore = RestoreWindow::open(
        *f.model, CopyPlace{s.job.id, QStringLiteral("Documents"), s.job.target(), s.job.source}, f.view.get());
    activate(restore);
    ASSERT_TRUE(waitUntil([&] { return restore->tree().rowCount() > 0; }));
    const auto restoreChain = tabChain(restore, restore->findChild<QLineEdit*>(QStringLiteral("search")));
    EXPECT_EQ(restoreChain.front(), "search");
    // What lies between the list and the footer depends on what the list's focus selected.
    for (const char* stop : {"copyTree", "otherCopy", "close"})
        EXPECT_NE(std::find(restoreChain.begin(), restoreChain.end(), stop), restoreChain.end())
            << "Tab never reaches " << stop;
    restore->close();
}

// What a key does where it is pressed: one row per window and control.
TEST(Keyboard, EnterPressesTheFocusedButtonAndEscapeClosesEachWindow) {
    Scene s;
    test::ViewFixture& f = s.f;
    activate(f.view.get());
    if (::testing::Test::HasFatalFailure()) return;
    QWidget* main = f.view.get();

    struct Row {
        const char* what;
        std::function<QWidget*()> target;  // the control that has the focus, or the window
        Qt::Key key;
        std::function<bool()> done;
    };
    QPointer<RestoreWindow> restore;
    QPointer<RunDetailsDialog> runDetails;
    QPointer<LeaveOutDialog> leaveOut;
    const Row rows[] = {
        {"Enter on the footer's add button asks for the source folder",
         [&] { return main->findChild<QPushButton*>(QStringLiteral("addButton")); }, Qt::Key_Return,
         [&] { return f.pickerTitles.size() == 1; }},
        {"Enter on a card's details opens them", [&] { return f.in<QPushButton>(s.job.id, "detailsLink"); },
         Qt::Key_Return,
         [&] {
             runDetails = main->findChild<RunDetailsDialog*>();
             return runDetails && runDetails->isVisible();
         }},
        {"Escape closes the run details", [&] { return static_cast<QWidget*>(runDetails.data()); }, Qt::Key_Escape,
         [&] { return !runDetails || !runDetails->isVisible(); }},
        {"Enter on a card's restore button opens the restore window",
         [&] { return f.in<QPushButton>(s.job.id, "restoreButton"); }, Qt::Key_Enter,
         [&] {
             restore = main->findChild<RestoreWindow*>();
             return restore && restore->isVisible();
         }},
        {"Escape closes the restore window", [&] { return restore->findChild<QLineEdit*>(QStringLiteral("search")); },
         Qt::Key_Escape, [&] { return !restore || !restore->isVisible(); }},
        {"Enter on a card's leave-out button opens its list",
         [&] { return f.in<QPushButton>(s.job.id, "leaveOutButton"); }, Qt::Key_Return,
         [&] {
             leaveOut = main->findChild<LeaveOutDialog*>();
             return leaveOut && leaveOut->isVisible();
         }},
        {"Escape closes the leave-out list", [&] { return static_cast<QWidget*>(leaveOut.data()); }, Qt::Key_Escape,
         [&] { return !leaveOut || !leaveOut->isVisible(); }},
        {"Enter on a card's run button starts the run", [&] { return f.in<QPushButton>(s.job.id, "actionButton"); },
         Qt::Key_Return, [&] { return f.model->isRunning() || s.history.runs(s.job.id).size() == 2; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QWidget* target = row.target();
        ASSERT_TRUE(target && target->isVisible());
        activate(target->window());
        target->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : target, row.key);
        EXPECT_TRUE(waitUntil(row.done));
    }
    EXPECT_TRUE(waitUntil([&] { return !f.model->isRunning(); }));
}

// The empty window's prominent button: Enter presses it, and once the job is added the focus is on
// the new card, where the user can see it.
TEST(Keyboard, AddingAJobByKeyboardLeavesTheFocusOnTheNewCard) {
    test::ViewFixture f;
    f.show();
    activate(f.view.get());
    if (::testing::Test::HasFatalFailure()) return;
    auto* add = f.view->findChild<QPushButton*>(QStringLiteral("emptyAddButton"));
    ASSERT_TRUE(add->isVisible());
    EXPECT_EQ(add->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    f.pickerAnswers = {f.folder("Photos"), f.folder("usb")};
    add->setFocus(Qt::TabFocusReason);
    QTest::keyClick(add, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return f.model->jobs().size() == 1; }));
    f.settle();
    QWidget* focused = QApplication::focusWidget();
    ASSERT_TRUE(focused);
    EXPECT_TRUE(focused->isVisible()) << focused->objectName().toStdString();
    EXPECT_TRUE(f.card(f.model->jobs()[0].id)->isAncestorOf(focused)) << focused->objectName().toStdString();
    EXPECT_TRUE(waitUntil([&] { return !f.model->isRunning(); }));
}

}  // namespace
}  // namespace vek
