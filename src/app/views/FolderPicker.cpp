// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/views/FolderPicker.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>

namespace vek {

std::optional<std::filesystem::path> pickFolder(QWidget* parent, const QString& title, const QString& prompt) {
    QFileDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setDirectory(QDir::homePath());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, prompt);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    // The file system's own bytes: Qt decoded the name with the locale's codec and encodeName
    // reverses exactly that, where toStdString would write a non-UTF-8 name as other bytes.
    return std::filesystem::path(QFile::encodeName(dialog.selectedFiles().constFirst()).toStdString());
}

}  // namespace vek
