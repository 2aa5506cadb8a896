// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vek {

// Where, by line (from 1), an element of a JSON array starts, and each member key of it when it is
// an object: to point a person who edited a file by hand at the line that holds their mistake.
struct ElementLines {
    std::size_t line = 1;
    std::map<std::string, std::size_t> keys;  // as written between the quotes, escapes untouched

    // The line of `key`, or of the element when it has no such key.
    std::size_t lineOf(const std::string& key) const;
};

// The elements of the array that `text` (valid JSON) holds at its top, in order; none when the top is
// no array.
std::vector<ElementLines> arrayElementLines(std::string_view text);

// The line that holds the byte at `offset` (from 0); past the end, the last line.
std::size_t lineAt(std::string_view text, std::size_t offset);

}  // namespace vek
