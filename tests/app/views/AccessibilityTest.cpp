// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader is told of each window: the accessible tree of the real widgets, walked as an
// assistive technology walks it, in both languages. Every control a user can act on has a name, the
// buttons of a card name their job, and each window says it is one.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCoreApplication>
#include <QPushButton>

#include <set>

#include "ViewTestSupport.h"
#include "app/views/Accessibility.h"
#include "app/views/CopyTreeModel.h"
#include "app/views/LeaveOutDialog.h"
#include "app/views/RestoreWindow.h"
#include "app/views/RunDetailsDialog.h"

namespace vek {
namespace {

using test::waitUntil;
using test::writeFile;

// The roles a user acts on: each must be announced with a name.
bool interactive(QAccessible::Role role) {
    switch (role) {
        case QAccessible::PushButton:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::ComboBox:
        case QAccessible::EditableText:
        case QAccessible::List:
        case QAccessible::Tree:
        case QAccessible::Table:
        case QAccessible::Link:
        case QAccessible::ButtonMenu:
        case QAccessible::ButtonDropDown:
        case QAccessible::SpinBox:
        case QAccessible::Slider:
        case QAccessible::PageTab: return true;
        default: return false;
    }
}

struct Node {
    QAccessible::Role role;
    QString name;
    QString objectName;
    // What its labels say (a combo box's name is its value on this desktop: the label names it).
    QString labelledBy;
};

// Every object of the tree below `iface` that is not hidden, depth first. Rows and cells of views are
// left out: their names are their data.
void walk(QAccessibleInterface* iface, std::vector<Node>& out, int depth = 0) {
    if (!iface || !iface->isValid() || depth > 40) return;
    if (iface->state().invisible) return;
    const QAccessible::Role role = iface->role();
    QObject* object = iface->object();
    QString labels;
    for (const auto& [label, relation] : iface->relations(QAccessible::Label)) labels += label->text(QAccessible::Name);
    out.push_back({role, iface->text(QAccessible::Name), object ? object->objectName() : QString(), labels});
    if (role == QAccessible::List || role == QAccessible::Tree || role == QAccessible::Table) return;
    for (int i = 0; i < iface->childCount(); ++i) walk(iface->child(i), out, depth + 1);
}

std::vector<Node> tree(QWidget* window) {
    std::vector<Node> out;
    walk(QAccessible::queryAccessibleInterface(window), out);
    return out;
}

std::string describe(const Node& node) {
    return node.objectName.toStdString() + " (role " + std::to_string(static_cast<int>(node.role)) + ")";
}

void expectEveryControlNamed(QWidget* window, const char* what) {
    SCOPED_TRACE(what);
    const std::vector<Node> nodes = tree(window);
    ASSERT_FALSE(nodes.empty());
    EXPECT_TRUE(nodes.front().role == QAccessible::Window || nodes.front().role == QAccessible::Dialog)
        << "the window's role is " << static_cast<int>(nodes.front().role);
    EXPECT_FALSE(nodes.front().name.isEmpty()) << "the window has no name";
    int controls = 0;
    for (const Node& node : nodes) {
        if (!interactive(node.role)) continue;
        ++controls;
        EXPECT_FALSE(node.name.trimmed().isEmpty()) << describe(node) << " has no name";
        if (node.role == QAccessible::ComboBox) {
            EXPECT_FALSE(node.labelledBy.trimmed().isEmpty()) << describe(node) << " has no label";
        }
    }
    EXPECT_GT(controls, 3) << "the walk did not reach the controls";
}

std::set<QString> namesOf(QWidget* window, QAccessible::Role role) {
    std::set<QString> out;
    for (const Node& node : tree(window))
        if (node.role == role) out.insert(node.name);
    return out;
}

struct Scene {
    Scene() {
        job = test::job(f.folder("Documents"), f.folder("usb"));
        writeFile(job.source / "a.txt", "a");
        other = test::job(f.folder("Ảnh"), f.root / "away");
        f.show({job, other});
        f.model->setHistory(&history);
        f.model->run(job.id);
        EXPECT_TRUE(waitUntil([&] { return !f.model->isRunning(); }));
        f.settle();
    }
    test::ViewFixture f;
    JobHistory history{RunHistory(f.root / "history")};
    BackupJob job;
    BackupJob other;
};

// The shell's main window is a plain widget holding the view: a frame all the same, named by its
// title; what pops up from it keeps the role Qt gives it.
TEST(Accessibility, APlainWindowIsAFrameNamedByItsTitle) {
    installAccessibleRoles();
    QWidget window;
    window.setWindowTitle(QStringLiteral("VekBackup"));
    auto* inner = new QWidget(&window);
    QWidget popup(nullptr, Qt::Popup);
    QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(&window);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->role(), QAccessible::Window);
    EXPECT_EQ(frame->text(QAccessible::Name), QStringLiteral("VekBackup"));
    EXPECT_NE(QAccessible::queryAccessibleInterface(inner)->role(), QAccessible::Window);
    EXPECT_NE(QAccessible::queryAccessibleInterface(&popup)->role(), QAccessible::Window);
}

TEST(Accessibility, EveryControlOfEveryWindowHasANameInBothLanguages) {
    Scene s;
    test::ViewFixture& f = s.f;
    // The view in the window the shell makes for it.
    QWidget* main = f.view.get();
    main->setWindowTitle(QStringLiteral("VekBackup"));
    for (AppLanguage language : {AppLanguage::vi, AppLanguage::en}) {
        SCOPED_TRACE(language == AppLanguage::vi ? "vi" : "en");
        f.lang.setChoice(language);
        ASSERT_TRUE(waitUntil([&] { return f.lang.choice() == language; }));
        f.settle();
        expectEveryControlNamed(main, "main window");

        const bool vi = language == AppLanguage::vi;
        const std::set<QString> buttons = namesOf(main, QAccessible::PushButton);
        const QString back = vi ? QStringLiteral("Sao lưu ngay: Documents") : QStringLiteral("Back up now: Documents");
        EXPECT_TRUE(buttons.count(back)) << "no button named " << back.toStdString();
        const QString backOther = vi ? QStringLiteral("Sao lưu ngay: Ảnh") : QStringLiteral("Back up now: Ảnh");
        EXPECT_TRUE(buttons.count(backOther)) << "no button named " << backOther.toStdString();
        const QString details = vi ? QStringLiteral("Chi tiết: Documents") : QStringLiteral("Details: Documents");
        EXPECT_TRUE(buttons.count(details) || namesOf(main, QAccessible::Link).count(details))
            << "the details are not a button or link named " << details.toStdString();
        const std::set<QString> cards = namesOf(main, QAccessible::Grouping);
        EXPECT_TRUE(cards.count(QStringLiteral("Documents")) && cards.count(QStringLiteral("Ảnh")))
            << "the cards are not groups named after their job";
        const QString schedule = vi ? QStringLiteral("Lịch") : QStringLiteral("Schedule");
        for (const Node& node : tree(main))
            if (node.role == QAccessible::ComboBox) {
                EXPECT_EQ(node.labelledBy, schedule);
            }

        auto* restore = RestoreWindow::open(
            *f.model, CopyPlace{s.job.id, QStringLiteral("Documents"), s.job.target(), s.job.source}, main);
        ASSERT_TRUE(waitUntil([&] { return restore->tree().rowCount() > 0; }));
        expectEveryControlNamed(restore, "restore window");
        restore->close();

        auto* details_ = RunDetailsDialog::open(s.history, *f.model->job(s.job.id), main);
        expectEveryControlNamed(details_, "run details");
        details_->close();

        LeaveOutDialogOptions options;
        options.homePath = QString::fromStdString(f.root.path().string());
        auto* leaveOut = LeaveOutDialog::open(*f.model, *f.model->job(s.job.id), options, main);
        QCoreApplication::processEvents();
        expectEveryControlNamed(leaveOut, "leave out");
        leaveOut->close();
        QCoreApplication::processEvents();
    }
}

}  // namespace
}  // namespace vek
