// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vek {

// A build number written as an optional "+" or "-" and one or more decimal digits, nothing else,
// within the signed 64-bit range; none for any other text.
std::optional<std::int64_t> parseBuildNumber(std::string_view text);

}  // namespace vek
