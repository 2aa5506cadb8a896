// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <filesystem>
#include <optional>

class QWidget;

namespace vek {

// Blocking directory chooser with a new-folder button, over `parent` (the window, when it is open)
// and starting in the home folder; `title` is the line shown to the user, `prompt` the confirm
// button's text. None when the user cancels. The path comes back byte for byte, also for a name
// that is not UTF-8.
std::optional<std::filesystem::path> pickFolder(QWidget* parent, const QString& title, const QString& prompt);

}  // namespace vek
