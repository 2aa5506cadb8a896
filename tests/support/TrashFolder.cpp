// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/TrashFolder.h"

#include <algorithm>
#include <sstream>

#include "support/TempDir.h"

namespace vek::test {

namespace fs = std::filesystem;

// Reads a Trash folder back from disk as plain values a test can compare. The info files and the
// entries under `files` are listed separately, so an item missing on one side shows up as a
// difference between the two lists. Both lists are sorted by name because directory iteration has
// no set order.
std::string percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "a%20b" becomes "a b": at i = 1 the digits "20" give 32, and i skips past them. A '%'
        // with fewer than two characters after it is kept as it is.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<TrashedItem> readTrash(const fs::path& trash) {
    std::vector<TrashedItem> items;
    std::error_code ec;
    for (auto& entry : fs::directory_iterator(trash / "info", ec)) {
        const std::string file = entry.path().filename().string();
        const std::string suffix = ".trashinfo";
        if (!file.ends_with(suffix)) continue;
        TrashedItem item;
        // "a.txt.trashinfo" has 15 characters; less the suffix's 10, "a.txt" is left.
        item.name = file.substr(0, file.size() - suffix.size());
        std::istringstream lines(readFile(entry.path()));
        std::string line;
        bool header = false, path = false, date = false;
        while (std::getline(lines, line)) {
            if (line == "[Trash Info]") header = true;
            if (line.starts_with("Path=")) {
                item.path = percentDecoded(line.substr(5));
                path = true;
            }
            if (line.starts_with("DeletionDate=")) {
                item.deletionDate = line.substr(13);
                date = true;
            }
        }
        // The order of the lines is not checked, and an incomplete item is still returned, with
        // `parsed` false.
        item.parsed = header && path && date;
        items.push_back(item);
    }
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return items;
}

std::vector<std::string> trashedFiles(const fs::path& trash) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& entry : fs::directory_iterator(trash / "files", ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vek::test
