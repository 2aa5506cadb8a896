// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vek::test {

// One item of a Trash folder as a trash tool reads it: its name under `files` and what its
// `.trashinfo` says, the path decoded.
struct TrashedItem {
    std::string name;
    std::string path;
    std::string deletionDate;
    bool parsed = false;  // the info file has the header, a Path and a DeletionDate
};

// Every `.trashinfo` in `trash`/info, in name order; none when the folder is missing.
std::vector<TrashedItem> readTrash(const std::filesystem::path& trash);
// The entries of `trash`/files, in name order.
std::vector<std::string> trashedFiles(const std::filesystem::path& trash);
std::string percentDecoded(std::string_view text);

}  // namespace vek::test
