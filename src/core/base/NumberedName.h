// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vek {

// The longest name a Linux file system takes, in bytes.
inline constexpr std::size_t kNameMaxBytes = 255;

// The name a restored item takes when `name` is taken: " (n)" before the extension ("Thư.odt" gives
// "Thư (2).odt"), at the end of a name without one or of a dot file (".bashrc (2)"). n = 1 is the
// name itself. A name that would pass kNameMaxBytes is shortened before the number, never inside a
// character.
std::string numberedName(std::string_view name, int n);

// `name` cut to at most `bytes`, never inside a UTF-8 character.
std::string shortenedName(std::string_view name, std::size_t bytes);

}  // namespace vek
