// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace vek {

// The key under which names that a drive or a person takes for the same are one: canonical
// composition, then the locale-independent full lower case; bytes that are not UTF-8 kept as they are.
std::string matchKey(std::string_view text);
// The same, appended to `out`: a caller that reuses one buffer allocates nothing per key.
void appendMatchKey(std::string_view text, std::string& out);

}  // namespace vek
