// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/Expected.h"
#include "core/fs/FileSystem.h"
#include "core/restore/Restorer.h"

namespace vek {

// A look at one version of a file before it is restored. Reads only: never changes the copy or its
// older versions. The version is reached through folders only (no link inside the copy is followed),
// and only a regular file is read. Every call may block on a slow drive: never on the interface thread.

// A private copy of the version in `folder` (which the caller made, for its own user alone), under
// the file's own name so that the desktop opens it with the application for its type, and read-only
// so that an application cannot save over it. Its path, or -errno.
Expected<std::filesystem::path, int> copyForPreview(FileSystem& fs, const std::filesystem::path& copyFolder,
                                                    const RestoreItem& item, const std::filesystem::path& folder);

// The whole version as bytes, when it holds at most `limit` of them; -EFBIG when larger, -errno when
// it cannot be read.
Expected<std::string, int> readVersion(FileSystem& fs, const std::filesystem::path& copyFolder, const RestoreItem& item,
                                       std::int64_t limit);

// The current file at `relativePath` below the source folder, read the same way.
Expected<std::string, int> readCurrent(FileSystem& fs, const std::filesystem::path& sourceFolder,
                                       const std::string& relativePath, std::int64_t limit);

}  // namespace vek
