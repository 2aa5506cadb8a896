// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/engine/NumberedName.h"

namespace vek {

std::string numberedName(std::string_view name, int n) {
    if (n <= 1) return std::string(name);
    const std::string number = " (" + std::to_string(n) + ")";
    const std::size_t dot = name.rfind('.');
    // A leading dot hides a file rather than starting its extension.
    if (dot == std::string_view::npos || dot == 0) return std::string(name) + number;
    return std::string(name.substr(0, dot)) + number + std::string(name.substr(dot));
}

}  // namespace vek
