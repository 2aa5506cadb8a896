// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/TextDiff.h"

#include <algorithm>
#include <cstdint>

#include "core/base/Utf8.h"

namespace vek {

namespace {

// Compares two texts line by line and returns rows pairing their left and right sides. lineDiff
// sets aside the common lines at both ends, fills a table for the middle and walks it forward,
// while addStretch turns the lines gathered between two matches into rows. Lines are views into
// the caller's texts until the rows copy them.
constexpr std::size_t kMostCells = 4'000'000;

std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t from = 0;
    // A final newline opens no further line: "a\n" and "a" both give one line, and empty text
    // gives none.
    while (from < text.size()) {
        const auto end = text.find('\n', from);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(from));
            break;
        }
        std::string_view line = text.substr(from, end - from);
        // Dropping the carriage return lets lines ended by CRLF and by LF compare as equal.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        from = end + 1;
    }
    return lines;
}

// Removed and added lines of one stretch, paired as changed lines as far as both go.
void addStretch(std::vector<DiffRow>& rows, const std::vector<std::string_view>& removed,
                const std::vector<std::string_view>& added) {
    // Two removed and three added lines give two changed rows, then one added row.
    const std::size_t paired = std::min(removed.size(), added.size());
    for (std::size_t i = 0; i < paired; ++i)
        rows.push_back({DiffRow::Kind::changed, std::string(removed[i]), std::string(added[i])});
    for (std::size_t i = paired; i < removed.size(); ++i)
        rows.push_back({DiffRow::Kind::removed, std::string(removed[i]), std::nullopt});
    for (std::size_t i = paired; i < added.size(); ++i)
        rows.push_back({DiffRow::Kind::added, std::nullopt, std::string(added[i])});
}

}  // namespace

// A NUL byte is valid UTF-8, so it needs a test of its own.
bool isComparableText(std::string_view bytes) { return bytes.find('\0') == std::string_view::npos && isUtf8(bytes); }

std::optional<std::vector<DiffRow>> lineDiff(std::string_view leftText, std::string_view rightText,
                                             std::size_t maxLines) {
    const std::vector<std::string_view> a = linesOf(leftText);
    const std::vector<std::string_view> b = linesOf(rightText);
    // The common lines at both ends need no search.
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
    // Bounded by what the head left over, so that no line is counted at both ends.
    std::size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
    const std::size_t n = a.size() - head - tail;
    const std::size_t m = b.size() - head - tail;
    // The limit applies to the differing middle, not to the whole text.
    if (n > maxLines || m > maxLines) return std::nullopt;

    // The middle by the longest common subsequence, a table of n * m counts: kept to a few MB.
    if (n * m > kMostCells) return std::nullopt;
    // length[i][j] counts the most lines the middles can share from i and j on. The extra row and
    // column stay zero for an exhausted side, and filling runs backwards because each cell needs
    // its later neighbours.
    std::vector<std::vector<std::uint32_t>> length(n + 1, std::vector<std::uint32_t>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            length[i][j] =
                a[head + i] == b[head + j] ? length[i + 1][j + 1] + 1 : std::max(length[i + 1][j], length[i][j + 1]);

    std::vector<DiffRow> rows;
    for (std::size_t i = 0; i < head; ++i) rows.push_back({DiffRow::Kind::same, std::string(a[i]), std::string(a[i])});
    std::vector<std::string_view> removed, added;
    std::size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && a[head + i] == b[head + j]) {
            // Pending differences must go out before the matching row to keep the order of the
            // text.
            addStretch(rows, removed, added);
            removed.clear();
            added.clear();
            rows.push_back({DiffRow::Kind::same, std::string(a[head + i]), std::string(b[head + j])});
            ++i;
            ++j;
        } else if (j < m && (i == n || length[i][j + 1] >= length[i + 1][j])) {
            // Ties come here too. For "x" against "y" all counts are 0: y is gathered first, then
            // x, and addStretch makes them one changed row.
            added.push_back(b[head + j++]);
        } else {
            removed.push_back(a[head + i++]);
        }
    }
    // Differences after the last match are still pending here.
    addStretch(rows, removed, added);
    for (std::size_t k = b.size() - tail; k < b.size(); ++k)
        rows.push_back({DiffRow::Kind::same, std::string(b[k]), std::string(b[k])});
    return rows;
}

}  // namespace vek
