// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/model/LeaveOutLines.h"

#include <algorithm>

#include "core/leaveout/LeaveOut.h"
#include "core/leaveout/LeaveOutSuggestions.h"

namespace vek {

// Turns the leave-out list from text to lines and back, edits those lines, and picks the list a
// job begins with. Lines are compared by LeaveOut::patternText, so the edits agree on which lines
// match. No state is shared: each edit takes its list by value, and the caller must keep the
// result.
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            return lines;
        }
        lines.emplace_back(text.substr(start, end - start));
        // After a final line end, start equals the text's size, which substr accepts: "a\n" gives
        // "a" and "".
        start = end + 1;
    }
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

std::vector<std::string> withoutTrailingBlanks(std::vector<std::string> lines) {
    while (!lines.empty() && LeaveOut::patternText(lines.back()).empty()) lines.pop_back();
    return lines;
}

bool hasLine(const std::vector<std::string>& lines, std::string_view pattern) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return LeaveOut::patternText(line) == LeaveOut::patternText(pattern);
    });
}

std::vector<std::string> withLine(std::vector<std::string> lines, std::string_view pattern) {
    if (hasLine(lines, pattern)) return lines;
    // Blanks at the end go first, so the pattern directly follows the last written line.
    lines = withoutTrailingBlanks(std::move(lines));
    lines.emplace_back(pattern);
    return lines;
}

std::vector<std::string> withoutLine(std::vector<std::string> lines, std::string_view pattern) {
    std::erase_if(
        lines, [&](const std::string& line) { return LeaveOut::patternText(line) == LeaveOut::patternText(pattern); });
    return lines;
}

std::optional<std::vector<std::string>> newJobLeaveOut(const std::filesystem::path& source, const std::string& home) {
    std::filesystem::path normal = std::filesystem::path(home).lexically_normal();
    // "/home/u/" keeps its end slash when normalized, so its filename is empty and parent_path
    // gives "/home/u"; "/" stays as it is.
    if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
    std::vector<std::string> suggested = suggestedLeaveOut(source, normal);
    if (suggested.empty()) return std::nullopt;
    return suggested;
}

std::vector<std::string> initialLeaveOut(const std::optional<std::vector<std::string>>& stored,
                                         const std::vector<std::string>& suggestions) {
    // A stored but empty list counts as chosen: the suggestions do not return.
    return stored ? *stored : suggestions;
}

}  // namespace vek
