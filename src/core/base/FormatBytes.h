// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vek {

// Byte count in decimal units (1 KB = 1000 bytes) with the number format of the locale in effect.
std::string formatBytes(std::int64_t bytes);
std::string formatBytes(std::int64_t bytes, std::string_view locale);

}  // namespace vek
