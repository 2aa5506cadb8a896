// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>

namespace vek {

// One of the user's XDG base directories: the folder the environment variable `variable` names
// when it is an absolute path, else `belowHome` in the home folder ($HOME, or the user's entry in
// the password database when HOME is unset or empty).
std::filesystem::path xdgBaseDir(const char* variable, const std::filesystem::path& belowHome);

// The user's data folder: $XDG_DATA_HOME, else ~/.local/share. The job list lives below it, and so
// does the user's own Trash.
std::filesystem::path userDataDir();

}  // namespace vek
