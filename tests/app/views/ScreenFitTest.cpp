// SPDX-License-Identifier: GPL-3.0-or-later
// On a small screen with large text (1366×768 at one and a half times the scale, as Xft.dpi 144
// gives), every window opens inside the screen's free area, and at its smallest size still shows
// each of its buttons whole. The screen and scale are fixed when the application starts, so the
// check runs in a program of its own.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QProcess>
#include <QScreen>

#include "support/TempDir.h"

#include "ViewTestSupport.h"
#include "app/views/CopyTreeModel.h"
#include "app/views/LeaveOutDialog.h"
#include "app/views/RestoreWindow.h"
#include "app/views/RunDetailsDialog.h"
#include "app/views/WindowPlacement.h"

namespace vek {
namespace {

using test::waitUntil;
using test::writeFile;

// The first ancestor up to `top` whose area does not hold all of `widget`, if any.
QWidget* clippedBy(QWidget* widget, QWidget* top) {
    // The rectangle starts in the widget's own coordinates and is moved into each parent's in
    // turn. A button 80 wide at x = 10 covers 10 to 89 there, so a row 85 wide does not hold it
    // and is returned. `top` itself is still checked as the last parent, and null means that
    // nothing cuts the widget.
    QRect area = widget->rect();
    for (QWidget* w = widget; w != top && w->parentWidget(); w = w->parentWidget()) {
        area.translate(w->pos());
        if (!w->parentWidget()->rect().contains(area)) return w->parentWidget();
    }
    return nullptr;
}

// Measures the window twice, first as it opened and then shrunk to its smallest size. It leaves
// the window at that size, so callers pass one they are about to close.
void expectFitsAndShowsItsButtons(QWidget* window, const char* what) {
    SCOPED_TRACE(what);
    const QRect area = window->screen()->availableGeometry();
    QCoreApplication::processEvents();
    EXPECT_TRUE(area.contains(window->frameGeometry()))
        << "opens at " << window->frameGeometry().width() << "×" << window->frameGeometry().height() << "+"
        << window->frameGeometry().x() << "+" << window->frameGeometry().y() << " on a free area of " << area.width()
        << "×" << area.height();
    // Takes the larger of the two in each direction: a hint of 400×300 and a set minimum of
    // 500×200 give 500×300. A window without a hint falls back to its set minimum.
    const QSize smallest = window->minimumSizeHint().expandedTo(window->minimumSize());
    EXPECT_LE(smallest.height(), area.height()) << "its smallest size is taller than the screen";
    EXPECT_LE(smallest.width(), area.width()) << "its smallest size is wider than the screen";
    window->resize(smallest);
    // Handling one layout event can post another for the widgets nested inside, so a single pass
    // might measure the buttons before they have their final places.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    int buttons = 0;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        // The search also reaches into dialogs parented to this window. Their position is counted
        // from the screen and not from a parent, which would make the walk in `clippedBy`
        // meaningless.
        if (!button->isVisibleTo(window) || button->window() != window) continue;
        ++buttons;
        const std::string name = button->objectName().toStdString() + " “" + button->text().toStdString() + "”";
        EXPECT_EQ(clippedBy(button, window), nullptr) << name << " is cut off at the smallest size";
        // A layout short of room can press a button flat while it still lies wholly inside its
        // parents, which the check above lets pass.
        EXPECT_GE(button->height(), button->minimumSizeHint().height()) << name << " is squeezed";
    }
    // Without this, a window whose buttons were not found would pass with nothing checked.
    EXPECT_GT(buttons, 1);
}

TEST(ScreenFit, EveryWindowFitsASmallScreenWithLargeText) {
    // The variable tells the two runs apart: the first starts this same test again with it set and
    // judges the outcome, the second skips this block and does the measuring.
    if (!qEnvironmentVariableIsSet("VEK_TEST_SMALL_SCREEN")) {
        test::TempDir dir;
        // At 96 dpi and a ratio of 1 the screen adds no scaling of its own, so only the factor of
        // 1.5 counts: widgets see about 910×512, below the 600 asserted further down.
        writeFile(dir / "screen.json", R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 1366, "height": 768,)"
                                       R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VEK_TEST_SMALL_SCREEN"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("1.5"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"),
                   QStringLiteral("offscreen:configfile=") + QString::fromStdString((dir / "screen.json").string()));
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=ScreenFit.EveryWindowFitsASmallScreenWithLargeText")});
        ASSERT_TRUE(run.waitForFinished(120'000));
        const QString output = QString::fromLocal8Bit(run.readAll());
        EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
        // GoogleTest also exits with 0 when its filter matches no test, so the exit code alone
        // would not notice a renamed test.
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test."))) << output.toStdString();
        return;
    }
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_LT(area.height(), 600) << "the small screen asked for is not in effect";

    test::ViewFixture f;
    BackupJob job = test::job(f.folder("Documents"), f.folder("usb"));
    writeFile(job.source / "a.txt", "a");
    JobHistory history{RunHistory(f.root / "history")};
    f.show({job});
    f.model->setHistory(&history);
    // The run comes after the history is set, so that it is recorded there, and it leaves a copy
    // for the restore window to list.
    f.model->run(job.id);
    ASSERT_TRUE(waitUntil([&] { return !f.model->isRunning(); }));
    f.settle();

    // Texts differ in length between the languages, and with them the smallest size of each
    // window.
    for (AppLanguage language : {AppLanguage::vi, AppLanguage::en}) {
        SCOPED_TRACE(language == AppLanguage::vi ? "vi" : "en");
        f.lang.setChoice(language);
        ASSERT_TRUE(waitUntil([&] { return f.lang.choice() == language; }));

        // The main window as the shell makes it.
        QWidget main;
        main.setMinimumSize(560, 380);
        // A height of 460 out of 512 leaves 52 pixels for the frame and the offset from the top.
        main.resize(640, 460);
        fitToScreen(&main);
        main.show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(area.contains(main.frameGeometry())) << "the main window opens beyond the screen";

        auto* restore = RestoreWindow::open(
            *f.model, CopyPlace{job.id, QStringLiteral("Documents"), job.target(), job.source}, f.view.get());
        // The rows arrive after the window has opened, so it is measured only once it has
        // something to show.
        ASSERT_TRUE(waitUntil([&] { return restore->tree().rowCount() > 0; }));
        expectFitsAndShowsItsButtons(restore, "restore window");
        restore->close();

        auto* details = RunDetailsDialog::open(history, *f.model->job(job.id), f.view.get());
        expectFitsAndShowsItsButtons(details, "run details");
        details->close();

        LeaveOutDialogOptions options;
        options.homePath = QString::fromStdString(job.source.string());  // the home folder's suggestions too
        auto* leaveOut = LeaveOutDialog::open(*f.model, *f.model->job(job.id), options, f.view.get());
        expectFitsAndShowsItsButtons(leaveOut, "leave out");
        leaveOut->close();
        QCoreApplication::processEvents();
    }
}

}  // namespace
}  // namespace vek
