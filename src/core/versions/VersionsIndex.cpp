// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/versions/VersionsIndex.h"

#include <charconv>
#include <vector>

#include "core/versions/RunFolderName.h"

namespace vek {

namespace {

// Turns the index of run folders into text and back. Parsing is all or nothing: the header must
// come first, and one line that fits no known form refuses the whole text, so a caller never gets
// half an index. Writing produces the same line forms from the fields.
constexpr std::string_view kHeader = "vekbackup-versions 1";

// The words are views into `line`, so what must outlive the text has to be copied. Repeated spaces
// yield no empty words, and a blank line yields none at all, which parse refuses.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= line.size()) {
        std::size_t end = line.find(' ', start);
        if (end == std::string_view::npos) end = line.size();
        if (end > start) out.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::optional<std::int64_t> count(std::string_view text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit: "12x" reads as 12 with `end` at
    // the x, hence the check. A number too large for 64 bits sets `error`.
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

}  // namespace

std::optional<VersionsIndex> VersionsIndex::parse(std::string_view text) {
    VersionsIndex index;
    bool first = true;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // cut short
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (first) {
            if (line != kHeader) return std::nullopt;
            first = false;
            continue;
        }
        const auto w = words(line);
        if (w.size() == 1 && w[0] == "leftovers") {
            index.leftovers = true;
        } else if (w.size() == 2 && w[0] == "last" && parseRunFolderName(w[1])) {
            index.last = std::string(w[1]);
        } else if (w.size() == 5 && w[0] == "run" && parseRunFolderName(w[1]) &&
                   (w[4] == "counted" || w[4] == "uncounted")) {
            auto bytes = count(w[2]), files = count(w[3]);
            if (!bytes || !files) return std::nullopt;
            // A name that comes twice keeps the numbers of its later line.
            index.runs[std::string(w[1])] = {*bytes, *files, w[4] == "counted"};
        } else {
            return std::nullopt;
        }
    }
    // Still set only when the text was empty.
    if (first) return std::nullopt;
    return index;
}

std::string VersionsIndex::text() const {
    std::string out(kHeader);
    out += '\n';
    for (const auto& [name, run] : runs)
        out += "run " + name + ' ' + std::to_string(run.bytes) + ' ' + std::to_string(run.files) +
               (run.counted ? " counted\n" : " uncounted\n");
    if (leftovers) out += "leftovers\n";
    // Left out when empty: parse wants two words here and would refuse the whole index.
    if (!last.empty()) out += "last " + last + '\n';
    return out;
}

// An index without runs passes, as nothing in it awaits a count.
bool VersionsIndex::trusted() const {
    if (leftovers) return false;
    for (const auto& [name, run] : runs)
        if (!run.counted) return false;
    return true;
}

}  // namespace vek
