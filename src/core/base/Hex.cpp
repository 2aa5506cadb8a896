// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/Hex.h"

namespace vek {

// Converts between bytes and hexadecimal digits: one function reads a digit, the other writes a
// byte's two.
int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendHex(std::string& out, unsigned char byte, bool lowerCase) {
    const char* digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
    // High half first: 0x3F gives 3, then F.
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

}  // namespace vek
