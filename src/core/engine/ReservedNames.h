// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace vek {

// Names the engine gives its own files inside a copy folder, and the rules that recognise them.
namespace reserved {

// The marker that tells which job owns a copy folder.
inline constexpr std::string_view markerName = ".vekbackup-id";
// A file being written: ".vekbackup-tmp-" + UUID. Older versions also left ".vekbackup-" + UUID.
inline constexpr std::string_view prefix = ".vekbackup-";
inline constexpr std::string_view tempPrefix = ".vekbackup-tmp-";
// Left in folders by another desktop's file manager; never part of a backup.
inline constexpr std::string_view folderSettingsName = ".DS_Store";

// A fresh temporary name: the prefix and a random UUID.
std::string newTempName();
// ".vekbackup-" + UUID, or ".vekbackup-tmp-" + UUID (UUID digits of either case).
bool isTempName(std::string_view name);
// Names a walk passes over: the folder settings file, the marker, temporary names.
bool isExcludedName(std::string_view name);

}  // namespace reserved
}  // namespace vek
