// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/NumberedName.h"

#include "core/base/Utf8.h"

namespace vek {

std::string shortenedName(std::string_view name, std::size_t bytes) {
    if (name.size() <= bytes) return std::string(name);
    std::size_t end = 0;
    // Whole characters while they fit; a byte that starts none counts as one of its own.
    while (end < name.size()) {
        const auto c = utf8CharAt(name, end);
        const std::size_t length = c ? c->length : 1;
        if (end + length > bytes) break;
        end += length;
    }
    return std::string(name.substr(0, end));
}

std::string numberedName(std::string_view name, int n) {
    const std::string number = n <= 1 ? std::string() : " (" + std::to_string(n) + ")";
    const std::size_t dot = name.rfind('.');
    // A leading dot hides a file rather than starting its extension.
    std::string_view extension = dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot);
    // An "extension" that fills half the name is part of the name.
    if (extension.size() + number.size() > kNameMaxBytes / 2) extension = {};
    const std::string_view stem = name.substr(0, name.size() - extension.size());
    if (number.empty() && name.size() <= kNameMaxBytes) return std::string(name);
    return shortenedName(stem, kNameMaxBytes - number.size() - extension.size()) + number + std::string(extension);
}

}  // namespace vek
