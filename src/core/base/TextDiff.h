// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vek {

// One row of a side-by-side comparison of two texts, line by line: a line both have, a line only
// the left (older) one has, only the right (current) one, or a line of each put side by side where
// the one replaced the other.
struct DiffRow {
    enum class Kind { same, removed, added, changed };
    Kind kind = Kind::same;
    std::optional<std::string> left;
    std::optional<std::string> right;
    friend bool operator==(const DiffRow&, const DiffRow&) = default;
};

// Whether `bytes` is text to compare line by line: UTF-8 without NUL bytes.
bool isComparableText(std::string_view bytes);

// The rows of the comparison of `left` with `right` (a shortest edit by lines, common lines at both
// ends taken first). None when the lines that differ are more than `maxLines` on a side, or too many
// to align in a few megabytes (the caller says the files are too different to show).
std::optional<std::vector<DiffRow>> lineDiff(std::string_view left, std::string_view right,
                                             std::size_t maxLines = 20000);

}  // namespace vek
