// SPDX-License-Identifier: GPL-3.0-or-later
// At the smallest window, in both languages, at the normal scale and at twice it, every text in the
// window is shown whole: no wrapped line is cut at its top or bottom, no one-line text is cut at its
// end, and the paths, shortened in their middle, keep the arrow between them.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>

#include "support/TempDir.h"

#include "ViewTestSupport.h"
#include "app/views/PathPairLabel.h"
#include "app/views/SmallWidgets.h"

namespace vek {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The window's smallest size: the shell does not let it shrink further.
constexpr QSize kSmallestWindow{560, 380};

// What is wrong with how `widget` shows its text, empty when nothing is.
std::string cutText(QWidget* widget) {
    const QSize size = widget->size();
    if (auto* paths = qobject_cast<PathPairLabel*>(widget)) {
        if (!paths->shownText().contains(QStringLiteral(" → "))) return "the arrow is gone";
        return size.height() < paths->sizeHint().height() ? "cut at the top or bottom" : "";
    }
    if (qobject_cast<ElidedLabel*>(widget)) return size.height() < widget->sizeHint().height() ? "cut in height" : "";
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        if (label->text().isEmpty()) return "";
        if (label->wordWrap()) {
            const int needed = label->heightForWidth(size.width());
            return size.height() < needed
                       ? "wrapped to " + std::to_string(needed) + " px, given " + std::to_string(size.height())
                       : "";
        }
    }
    const QSize wanted = widget->sizeHint();
    if (size.width() < wanted.width() || size.height() < wanted.height())
        return "wants " + std::to_string(wanted.width()) + "×" + std::to_string(wanted.height()) + ", given " +
               std::to_string(size.width()) + "×" + std::to_string(size.height());
    return "";
}

// The first ancestor below `top` whose area does not hold all of `widget`, if any: a widget of the
// right size is still cut when its card or row is too small for it.
QWidget* clippingAncestor(QWidget* widget, QWidget* top) {
    QRect area = widget->rect();
    for (QWidget* w = widget; w != top && w->parentWidget(); w = w->parentWidget()) {
        area.translate(w->pos());
        if (!w->parentWidget()->rect().contains(area)) return w->parentWidget();
        if (w->parentWidget() == top) break;
    }
    return nullptr;
}

void expectNothingCut(QWidget& view) {
    auto* list = view.findChild<QScrollArea*>(QStringLiteral("jobList"));
    // The list scrolls only up and down: cards wider than it would be cut at their right, below the
    // check of each widget against its card.
    if (list && list->isVisibleTo(&view)) {
        EXPECT_LE(list->widget()->width(), list->viewport()->width()) << "the cards are wider than the list";
    }
    for (QWidget* widget : view.findChildren<QWidget*>()) {
        const bool text = qobject_cast<QLabel*>(widget) || qobject_cast<ElidedLabel*>(widget) ||
                          qobject_cast<PathPairLabel*>(widget) || qobject_cast<QAbstractButton*>(widget);
        if (!text || !widget->isVisibleTo(&view) || widget->window() != view.window()) continue;
        if (qobject_cast<QScrollArea*>(widget->parentWidget())) continue;  // the scroll area's own parts
        const std::string name = widget->objectName().toStdString() + " (" + widget->metaObject()->className() + ")";
        EXPECT_EQ(cutText(widget), "") << name;
        // Cards below the list's fold are cut by the list on purpose: only up to the list is checked.
        QWidget* top = list && list->widget()->isAncestorOf(widget) ? list->widget() : &view;
        if (QWidget* by = clippingAncestor(widget, top))
            ADD_FAILURE() << name << " sticks out of " << by->objectName().toStdString() << " ("
                          << by->metaObject()->className() << ")";
    }
}

// Four cards: long paths on a failed run whose long result is cut at two lines; a drive that is
// away, which says so, on a job that has gone nine days without a backup and holds older versions of
// its copies; a run that failed for some
// files, whose line wraps; one that never ran. Both failed runs have the link to their details.
struct Scene {
    Scene() {
        const fs::path deep = f.folder("Tài liệu/Khách hàng/2024/Báo cáo quý và hoá đơn của chi nhánh phía Bắc");
        BackupJob longPaths = test::job(deep, f.folder("media/Ổ sao lưu văn phòng tầng hai/Bản sao hằng ngày"));
        longPaths.lastRun = f.now - 2h;
        longPaths.lastSuccess = false;
        longPaths.lastResult = "Lỗi: Không đọc được thư mục gốc " + deep.string() + " (Không có quyền truy cập)";
        BackupJob away = test::job(f.folder("Work"), f.root / "media/Backup");
        away.lastRun = f.now - 9 * 24h;
        away.lastSuccess = true;
        away.lastResult = "1 file mới hoặc đã đổi (2 KB)";
        BackupJob someFailed = test::job(f.folder("Pictures"), f.folder("usb"));
        someFailed.lastRun = f.now - 26h;
        someFailed.lastSuccess = false;
        someFailed.lastResult =
            "1 file mới hoặc đã đổi (2 KB), 2 file lỗi, 3 liên kết hoặc file đặc biệt không được chép";
        BackupJob never = test::job(f.folder("Music"), f.folder("usb"));
        // Shown first as never run, then as their runs left them: a card grows after it was laid out.
        const std::vector<BackupJob> final = {longPaths, away, someFailed, never};
        std::vector<BackupJob> fresh = final;
        for (BackupJob& j : fresh) {
            j.lastRun.reset();
            j.lastResult.reset();
            j.lastSuccess.reset();
        }
        f.show(fresh);
        for (const BackupJob& j : final) f.model->mutate(j.id, [&j](BackupJob& shown) { shown = j; });
        history.record(someFailed.id, runRecord(*someFailed.lastRun, false, *someFailed.lastResult));
        history.record(longPaths.id, runRecord(*longPaths.lastRun, false, *longPaths.lastResult));
        BackupReport awayReport;
        awayReport.versions.heldBytes = 1'234'000'000;
        awayReport.versions.heldFiles = 120;
        awayReport.versions.oldest = *away.lastRun - 300 * 24h;
        history.record(away.id, runRecord(*away.lastRun, true, false, awayReport, *away.lastResult, true));
        f.model->setHistory(&history);
        f.model->mutate(away.id, [](BackupJob&) {});  // a redraw, with the history
        jobs = {longPaths.id, away.id, someFailed.id, never.id};
    }
    test::ViewFixture f;
    JobHistory history{RunHistory(f.root / "history")};
    std::vector<Uuid> jobs;
};

// The application's font while it lives: the cards take their fonts from it when they are made.
class AppFont {
public:
    explicit AppFont(const QFont& font) : old_(QApplication::font()) { QApplication::setFont(font); }
    ~AppFont() { QApplication::setFont(old_); }

private:
    QFont old_;
};

// The desktop's font as the platform gives it, and the one of the screenshots where it is installed:
// their lines break at other places.
std::vector<QFont> fonts() {
    std::vector<QFont> out{QApplication::font()};
    if (QFontDatabase::families().contains(QStringLiteral("Noto Sans")))
        out.emplace_back(QStringLiteral("Noto Sans"), 10);
    return out;
}

TEST(WindowFit, NothingIsCutAtTheSmallestWindow) {
    for (const QFont& font : fonts()) {
        SCOPED_TRACE(font.toString().toStdString());
        AppFont appFont(font);
        Scene scene;
        test::ViewFixture& f = scene.f;
        if (qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2")) {
            EXPECT_EQ(f.view->devicePixelRatio(), 2) << "the scale asked for is not in effect";
        }
        f.view->resize(kSmallestWindow);
        for (AppLanguage language : {AppLanguage::vi, AppLanguage::en}) {
            SCOPED_TRACE(language == AppLanguage::vi ? "vi" : "en");
            f.lang.setChoice(language);
            ASSERT_TRUE(test::waitUntil([&] { return f.lang.choice() == language; }));
            f.settle();
            // Layouts settle through posted events, a few rounds of them when texts wrap anew.
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
            // The states the scene is made for are all on screen.
            for (const Uuid& failed : {scene.jobs[0], scene.jobs[2]}) {
                auto* status = f.in<QLabel>(failed, "statusText");
                ASSERT_GE(status->heightForWidth(status->width()), 2 * status->fontMetrics().lineSpacing())
                    << "the failed run's line does not wrap";
                ASSERT_TRUE(f.in<QPushButton>(failed, "detailsLink")->isVisibleTo(f.view.get()));
            }
            ASSERT_TRUE(f.in<QLabel>(scene.jobs[1], "hintLine")->isVisibleTo(f.view.get()));
            ASSERT_TRUE(f.in<QLabel>(scene.jobs[1], "overdueLine")->isVisibleTo(f.view.get()));
            ASSERT_TRUE(f.in<QLabel>(scene.jobs[1], "versionsLine")->isVisibleTo(f.view.get()));
            auto* paths = f.in<PathPairLabel>(scene.jobs[0], "jobPaths");
            ASSERT_LT(paths->width(), paths->sizeHint().width()) << "the paths are not long enough to be shortened";
            expectNothingCut(*f.view);
        }
    }
}

// The same again in a program of its own, since the scale is fixed when the application starts.
TEST(WindowFit, NothingIsCutAtTheSmallestWindowAtTwiceTheScale) {
    if (!qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")) GTEST_SKIP() << "runs at the scale it was given";
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=WindowFit.NothingIsCutAtTheSmallestWindow")});
    ASSERT_TRUE(run.waitForFinished(120'000));
    const QString output = QString::fromLocal8Bit(run.readAll());
    EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test."))) << output.toStdString();
}

// The empty window's hint with DejaVu Sans as the only font, as on a desktop that has nothing but the
// package's dependencies: broader than the fonts the layout was first drawn with, so its text wraps
// to more lines, and every one of them must still be shown. Fontconfig is told of one folder holding
// only that font; the program reads its fonts once, so the check runs in a program of its own.
TEST(WindowFit, EmptyHintShowsItsWholeTextWithOnlyDejaVuSans) {
    if (qEnvironmentVariableIsSet("VEK_TEST_ONE_FONT")) {
        // Qt adds the generic names (Sans Serif, Monospace…); each must lead to the one font.
        for (const QString& family : QFontDatabase::families())
            ASSERT_EQ(QFontInfo(QFont(family)).family(), QStringLiteral("DejaVu Sans"))
                << family.toStdString() << ": fontconfig offers other fonts than the one of the test";
        for (const QSize size : {QSize(640, 460), kSmallestWindow}) {
            test::ViewFixture f;
            f.show();
            f.view->resize(size);
            for (AppLanguage language : {AppLanguage::vi, AppLanguage::en}) {
                SCOPED_TRACE(std::to_string(size.width()) + (language == AppLanguage::vi ? " vi" : " en"));
                f.lang.setChoice(language);
                ASSERT_TRUE(test::waitUntil([&] { return f.lang.choice() == language; }));
                for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
                auto* hint = f.view->findChild<QLabel*>(QStringLiteral("emptyText"));
                ASSERT_TRUE(hint && hint->isVisible());
                ASSERT_EQ(hint->fontInfo().family(), QStringLiteral("DejaVu Sans"));
                const QRect area = hint->contentsRect();
                const QRect needed = hint->fontMetrics().boundingRect(
                    QRect(0, 0, area.width(), 100'000), Qt::TextWordWrap | hint->alignment(), hint->text());
                ASSERT_GE(needed.height(), 3 * hint->fontMetrics().lineSpacing()) << "the text no longer wraps";
                EXPECT_GE(area.height(), needed.height()) << hint->text().toStdString();
                EXPECT_LE(needed.width(), area.width());
                EXPECT_EQ(clippingAncestor(hint, f.view.get()), nullptr) << "the hint sticks out of its panel";
                expectNothingCut(*f.view);
            }
        }
        return;
    }
    const fs::path dejavu = "/usr/share/fonts/truetype/dejavu";
    ASSERT_TRUE(fs::exists(dejavu / "DejaVuSans.ttf")) << "fonts-dejavu-core is not installed (scripts/deps)";
    test::TempDir dir;
    fs::create_directories(dir / "fonts");
    for (const char* file : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"})
        fs::copy_file(dejavu / file, dir / "fonts" / file);
    test::writeFile(dir / "fonts.conf",
                    "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                    "<fontconfig><dir>" +
                        (dir / "fonts").string() + "</dir><cachedir>" + (dir / "cache").string() +
                        "</cachedir></fontconfig>\n");
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VEK_TEST_ONE_FONT"), QStringLiteral("1"));
    env.insert(QStringLiteral("FONTCONFIG_FILE"), QString::fromStdString((dir / "fonts.conf").string()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("QT_SCALE_FACTOR"));
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=WindowFit.EmptyHintShowsItsWholeTextWithOnlyDejaVuSans")});
    ASSERT_TRUE(run.waitForFinished(120'000));
    const QString output = QString::fromLocal8Bit(run.readAll());
    EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test."))) << output.toStdString();
}

}  // namespace
}  // namespace vek
