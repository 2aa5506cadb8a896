// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>

namespace vek {

// The user's data folder of the XDG base directories: $XDG_DATA_HOME when it is an absolute path,
// else ~/.local/share. The job list lives below it, and so does the user's own Trash.
std::filesystem::path userDataDir();

}  // namespace vek
