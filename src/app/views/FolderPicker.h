// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <filesystem>
#include <optional>

class QWidget;

#include "core/fs/MountTable.h"

namespace vek {

// Blocking directory chooser with a new-folder button, over `parent` (the window, when it is open)
// and starting in the home folder; `title` is the line shown to the user, `prompt` the confirm
// button's text. None when the user cancels. The path comes back byte for byte, also for a name
// that is not UTF-8.
// Beside home and the computer, the chooser lists the drives mounted where the desktop mounts
// removable ones (/media, /run/media, /mnt), as `mounts` has them; its own words are ours, in the
// language in effect (a native chooser, where the desktop offers one, has its own list and words).
std::optional<std::filesystem::path> pickFolder(QWidget* parent, const QString& title, const QString& prompt,
                                                const MountTable& mounts = systemMountTable());

// The mount points of `mounts` where removable drives are mounted, in the table's order.
std::vector<std::string> driveFolders(const MountTable& mounts);

}  // namespace vek
