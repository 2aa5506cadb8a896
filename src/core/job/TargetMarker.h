// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/ReservedNames.h"
#include "core/base/Uuid.h"
#include "core/fs/FileSystem.h"
#include "core/fs/PosixFileSystem.h"

namespace vek {

// The file ".vekbackup-id" in a copy folder: which job owns the folder, and whether the folder
// already held other data when it was first stamped.
struct TargetMarker {
    static constexpr const char* fileName = reserved::markerName.data();

    Uuid jobID;
    bool shared = false;

    // None when there is no marker, or it cannot be read, is not UTF-8, or does not start with a UUID.
    static std::optional<TargetMarker> contentsOf(const std::filesystem::path& folder,
                                                  FileSystem& fs = systemFileSystem());
    static std::optional<TargetMarker> contentsOfAt(FileSystem& fs, int folderFd);
    static std::optional<TargetMarker> parse(std::string_view bytes);

    // "UUID[ shared]\n"
    std::string text() const;
    // Replaces the marker in the open folder in one step; a failure is not reported.
    void writeAt(FileSystem& fs, int folderFd) const;

    friend bool operator==(const TargetMarker&, const TargetMarker&) = default;
};

}  // namespace vek
