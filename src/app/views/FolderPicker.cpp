// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/views/FolderPicker.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QUrl>

#include <string_view>

#include "app/model/QtText.h"

namespace vek {

std::vector<std::string> driveFolders(const MountTable& mounts) {
    std::vector<std::string> out;
    for (const std::string& point : mounts.currentMountPoints())
        for (std::string_view place : {"/media/", "/run/media/", "/mnt/"})
            if (point.size() > place.size() && point.compare(0, place.size(), place) == 0) {
                out.push_back(point);
                break;
            }
    return out;
}

std::optional<std::filesystem::path> pickFolder(QWidget* parent, const QString& title, const QString& prompt,
                                                const MountTable& mounts) {
    QFileDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setDirectory(QDir::homePath());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, prompt);
    // Qt has no Vietnamese words of its own for these.
    dialog.setLabelText(QFileDialog::Reject, qL("Huỷ"));
    dialog.setLabelText(QFileDialog::LookIn, qL("Tìm trong:"));
    dialog.setLabelText(QFileDialog::FileName, qL("Thư mục:"));
    dialog.setLabelText(QFileDialog::FileType, qL("Loại:"));
    // A stick or a drive is where a copy usually goes: it is one click away, not a path to type.
    QList<QUrl> places = dialog.sidebarUrls();
    for (const std::string& drive : driveFolders(mounts)) {
        const QUrl url = QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(drive)));
        if (!places.contains(url)) places.push_back(url);
    }
    dialog.setSidebarUrls(places);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    // The file system's own bytes: Qt decoded the name with the locale's codec and encodeName
    // reverses exactly that, where toStdString would write a non-UTF-8 name as other bytes.
    return std::filesystem::path(QFile::encodeName(dialog.selectedFiles().constFirst()).toStdString());
}

}  // namespace vek
