// SPDX-License-Identifier: GPL-3.0-or-later
// The folder chooser on the offscreen platform, answered as a user would: where it opens, over
// which window, and the chosen path's bytes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTimer>

#include "app/views/FolderPicker.h"
#include "support-qt/WaitUntil.h"
#include "support/TempDir.h"

namespace vek {
namespace {

namespace fs = std::filesystem;

TEST(FolderPicker, OpensOverTheWindowInHomeAndReturnsTheNameAsWritten) {
    test::TempDir home;
    // "Ảnh" written decomposed (A and a combining hook, as some file managers write it): the
    // copy must land under the very bytes the folder has, not a recomposed twin.
    const std::string decomposed = "A\xcc\x89nh";
    fs::create_directory(home / decomposed);
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(QString::fromStdString(home.path().string())));

    QWidget window;
    window.show();
    QFileDialog* seen = nullptr;
    QString startedIn;
    QTimer::singleShot(0, [&] {
        seen = window.findChild<QFileDialog*>();
        if (!seen) return;
        startedIn = seen->directory().absolutePath();
        seen->selectFile(QString::fromStdString((home / decomposed).string()));
        QMetaObject::invokeMethod(seen, "accept");
    });
    const auto chosen = pickFolder(&window, QStringLiteral("Chọn"), QStringLiteral("OK"));
    qputenv("HOME", oldHome);

    ASSERT_NE(seen, nullptr) << "the dialog has no parent window";
    EXPECT_EQ(startedIn, QDir(QString::fromStdString(home.path().string())).absolutePath());
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->native(), (home / decomposed).native());
}

// The drives mounted where the desktop mounts removable ones are listed beside home, and the
// chooser speaks the program's language.
TEST(FolderPicker, ListsTheMountedDrivesAndSpeaksOurLanguage) {
    const FixedMountTable mounts(
        {}, {"/", "/home", "/media/an/USB Ảnh", "/run/media/an/SAO LƯU", "/mnt/data", "/media", "/boot/efi"});
    EXPECT_EQ(driveFolders(mounts),
              (std::vector<std::string>{"/media/an/USB Ảnh", "/run/media/an/SAO LƯU", "/mnt/data"}));

    QWidget window;
    window.show();
    QList<QUrl> places;
    QString cancel;
    QTimer::singleShot(0, [&] {
        auto* dialog = window.findChild<QFileDialog*>();
        if (!dialog) return;
        places = dialog->sidebarUrls();
        cancel = dialog->labelText(QFileDialog::Reject);
        QMetaObject::invokeMethod(dialog, "reject");
    });
    EXPECT_FALSE(pickFolder(&window, QStringLiteral("Chọn"), QStringLiteral("OK"), mounts));
    EXPECT_TRUE(places.contains(QUrl::fromLocalFile(QStringLiteral("/media/an/USB Ảnh"))));
    EXPECT_TRUE(places.contains(QUrl::fromLocalFile(QStringLiteral("/run/media/an/SAO LƯU"))));
    EXPECT_FALSE(places.contains(QUrl::fromLocalFile(QStringLiteral("/boot/efi"))));
    EXPECT_EQ(cancel, QStringLiteral("Huỷ"));
}

}  // namespace
}  // namespace vek
