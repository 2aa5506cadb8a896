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
// At the top of a copy folder: the older versions of its copies, one folder per run inside, and the
// index of what those hold (beside the folder, so that reading it never opens the folder).
inline constexpr std::string_view versionsName = ".vekbackup-versions";
inline constexpr std::string_view versionsIndexName = ".vekbackup-versions-index";
// Also at the top: for each run folder of older versions, the list of what that run found in the
// source, as a file of the run folder's name (kept apart, so the versions folder holds run folders only).
inline constexpr std::string_view runListsName = ".vekbackup-runs";
// Also at the top, on a drive that keeps no file times: what tells an unchanged file's copy there.
inline constexpr std::string_view copyTimesName = ".vekbackup-copy-times";
// Left in folders by another desktop's file manager; never part of a backup.
inline constexpr std::string_view folderSettingsName = ".DS_Store";

// A fresh temporary name: the prefix and a random UUID whose first eight digits are the same for
// every name this process makes, so that a clean-up during a run can tell its own files from those
// an interrupted run left.
std::string newTempName();
// A temporary name that newTempName of this process made.
bool isOwnTempName(std::string_view name);
// ".vekbackup-" + UUID, or ".vekbackup-tmp-" + UUID (UUID digits of either case).
bool isTempName(std::string_view name);
// Names a walk passes over: the folder settings file, the marker, temporary names.
bool isExcludedName(std::string_view name);
// The versions folder, its index, the runs' lists or the copy times at the top of a copy folder, in any letter case
// or composition (on a drive that ignores case, a source entry of that name would land on them).
bool isVersionsName(std::string_view name);

}  // namespace reserved
}  // namespace vek
