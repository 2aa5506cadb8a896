// SPDX-License-Identifier: GPL-3.0-or-later
// A restore under way says what it has written of what it has to write, counted beside it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>

#include "ViewTestSupport.h"
#include "app/views/CopyTreeModel.h"
#include "app/views/RestoreWindow.h"

namespace vek {
namespace {

using test::waitUntil;
using test::writeFile;

TEST(RestoreProgress, AFolderRestoreTellsWhatIsDoneOfWhatTheCopyHoldsOfIt) {
    test::ViewFixture f;
    BackupJob job = test::job(f.folder("Ảnh"), f.folder("usb"));
    for (const char* name : {"1.jpg", "2.jpg", "sub/3.jpg"}) writeFile(job.source / name, std::string(1000, 'x'));
    f.show({job});
    f.model->run(job.id);
    ASSERT_TRUE(waitUntil([&] { return !f.model->isRunning(); }));

    RestoreWindowOptions options;
    options.fs = &f.files;
    options.pickFolder = [&](const QString&, const QString&) -> std::optional<std::filesystem::path> {
        return f.folder("lấy lại");
    };
    options.dataHome = f.root / "data-home";
    RestoreWindow window(*f.model, CopyPlace{job.id, QStringLiteral("Ảnh"), job.target(), job.source}, options);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.tree().rowCount() > 0; }));

    // The whole copy into a chosen folder, the second file held at its copy.
    f.files.closeGate();
    f.files.letThrough(1);
    window.findChild<QPushButton*>(QStringLiteral("restoreInto"))->click();
    auto* progress = window.findChild<QLabel*>(QStringLiteral("progress"));
    const QRegularExpression told(QStringLiteral("^Đã khôi phục 1 KB / 3 KB · 1 / 3 file$"));
    EXPECT_TRUE(waitUntil([&] { return told.match(progress->text()).hasMatch(); })) << progress->text().toStdString();
    f.files.openGate();
    ASSERT_TRUE(waitUntil([&] { return !window.runner().busy(); }));
}

}  // namespace
}  // namespace vek
