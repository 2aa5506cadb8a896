// SPDX-License-Identifier: GPL-3.0-or-later
// The folder chooser of "Khôi phục vào…" belongs to the restore window that asks: answering it
// brings that window back, not the main window over it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QPushButton>
#include <QTimer>

#include "ViewTestSupport.h"
#include "app/views/CopyTreeModel.h"
#include "app/views/RestoreWindow.h"

namespace vek {
namespace {

using test::waitUntil;

TEST(ChooserOwner, TheRestoreWindowsChooserOpensOverIt) {
    test::ViewFixture f;
    BackupJob job = test::job(f.folder("Documents"), f.folder("usb"));
    test::writeFile(job.source / "a.txt", "a");
    f.show({job});
    f.model->run(job.id);
    ASSERT_TRUE(waitUntil([&] { return !f.model->isRunning(); }));

    // The window as the program makes it: the real folder chooser, not the fixture's.
    BackupViewOptions options;
    options.homePath = QString::fromStdString(f.root.path().string());
    options.openUrl = [](const QUrl&) {};
    BackupView view(*f.model, f.lang, *f.updater, f.login, nullptr, options);
    view.show();
    ASSERT_TRUE(waitUntil([&] {
        for (JobCard* card : view.findChildren<JobCard*>())
            if (auto* restore = card->findChild<QPushButton*>(QStringLiteral("restoreButton")))
                return restore->isEnabled();
        return false;
    }));
    view.findChild<JobCard*>()->findChild<QPushButton*>(QStringLiteral("restoreButton"))->click();
    auto* window = view.findChild<RestoreWindow*>();
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitUntil([&] { return window->tree().rowCount() > 0; }));

    QWidget* owner = nullptr;
    QTimer::singleShot(0, [&] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!chooser) return;
        owner = chooser->parentWidget() ? chooser->parentWidget()->window() : nullptr;
        QMetaObject::invokeMethod(chooser, "reject");
    });
    window->findChild<QPushButton*>(QStringLiteral("restoreInto"))->click();
    EXPECT_EQ(owner, window) << "the chooser belongs to " << (owner ? owner->metaObject()->className() : "nothing");
    window->close();
}

}  // namespace
}  // namespace vek
