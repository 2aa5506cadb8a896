// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vek {

// Patterns worth offering for a source that is the home folder or holds it: the caches, thumbnails
// and Trash the desktop keeps there, anchored below the home folder so that none can match a user's
// own file elsewhere. None for any other source. Both paths absolute and lexically normal.
std::vector<std::string> suggestedLeaveOut(const std::filesystem::path& source, const std::filesystem::path& home);

}  // namespace vek
