// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/PercentEncoding.h"

#include "core/base/Hex.h"

namespace vek {

std::string percentEncoded(std::string_view text, std::string_view alsoKept) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // ASCII classes, not the C library's: those follow the process locale and, under a
        // single-byte one, would pass letters >= 0x80 through unescaped.
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~' ||
                           alsoKept.find(c) != std::string_view::npos;
        if (plain) {
            out += c;
        } else {
            out += '%';
            appendHex(out, byte);
        }
    }
    return out;
}

}  // namespace vek
