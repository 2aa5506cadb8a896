// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vek {

// "file://" + the percent-encoded absolute path (RFC 8089, empty host). Folder URLs end in "/".
std::string fileUrlFromPath(const std::filesystem::path& path, bool isFolder = true);

// The absolute path a file URL names, without a trailing separator (the root stays "/"). Accepts an
// empty host or "localhost" and a scheme of any case; refuses anything else, including a NUL byte
// (raw or as "%00") and malformed escapes.
std::optional<std::filesystem::path> pathFromFileUrl(std::string_view url);

}  // namespace vek
