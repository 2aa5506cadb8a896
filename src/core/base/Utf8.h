// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace vek {

struct Utf8Char {
    char32_t value;
    std::size_t length;  // bytes of its sequence, 1 to 4
};

// The character whose UTF-8 sequence starts at byte `at` (< text.size()); none when the bytes there
// start no well-formed sequence: a continuation byte, a sequence cut short, an overlong form, a
// surrogate or a value past U+10FFFF.
std::optional<Utf8Char> utf8CharAt(std::string_view text, std::size_t at);

// Whether the whole text is well-formed UTF-8.
bool isUtf8(std::string_view text);

}  // namespace vek
