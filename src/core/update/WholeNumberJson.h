// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vek {

// A JSON document in which every number that is whole and fits in a signed 64-bit integer is an
// integer, however it was written: 12, 12.0, 1.2e1 and 1e3 alike. JSON itself has one number type,
// and writers differ in how they spell whole ones. Other numbers stay floating point. A body that is
// not one JSON document gives a discarded value.
nlohmann::json parseJsonWithWholeNumbers(std::string_view body);

// The value of a JSON number's text when that value is whole and fits in a signed 64-bit integer,
// decided on the digits themselves (a double would round 9007199254740993.0 and 12.000000000000000001).
std::optional<std::int64_t> wholeNumberValue(std::string_view text);

}  // namespace vek
