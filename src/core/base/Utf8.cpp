// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/Utf8.h"

namespace vek {

// Decodes one sequence by taking its length and top bits from the lead byte, adding six bits per
// continuation byte and checking the finished value, while isUtf8 steps through a text by the
// lengths returned.
std::optional<Utf8Char> utf8CharAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length;
    char32_t value;
    if (lead < 0x80) return Utf8Char{lead, 1};
    // C0 and C1 could only begin overlong forms, so the overlong test below needs no case for
    // length 2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (text.size() - at < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        // E2 82 AC: 0x2, then 0x82, then 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return Utf8Char{value, length};
}

bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = utf8CharAt(text, i);
        if (!c) return false;
        i += c->length;
    }
    return true;
}

}  // namespace vek
