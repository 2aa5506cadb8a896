// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/Uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

#include "core/base/Hex.h"

namespace vek {

// Converts between 16 bytes and their hyphenated text, or fills them from the kernel's random
// source. Parsing rejects bad text with an empty result, while a failed random read throws. What
// toString writes, parse reads back to the same bytes.
Uuid Uuid::random() {
    Uuid id;
    std::size_t filled = 0;
    while (filled < id.bytes_.size()) {
        ssize_t n = getrandom(id.bytes_.data() + filled, id.bytes_.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("getrandom failed");
        }
        filled += static_cast<std::size_t>(n);
    }
    // Version 4 in the high half of byte 6 (0xAB becomes 0x4B), the variant in the top two bits of
    // byte 8 (0xFF becomes 0xBF).
    id.bytes_[6] = static_cast<std::uint8_t>((id.bytes_[6] & 0x0F) | 0x40);
    id.bytes_[8] = static_cast<std::uint8_t>((id.bytes_[8] & 0x3F) | 0x80);
    return id;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Uuid id;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // Each group has an even number of digits, so a pair never straddles a hyphen and i + 1
        // stays within the text.
        int hi = hexDigitValue(text[i]), lo = hexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        id.bytes_[byte++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    return id;
}

std::string Uuid::toString() const {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        appendHex(out, bytes_[i]);
    }
    return out;
}

}  // namespace vek
