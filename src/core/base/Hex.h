// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace vek {

// The value of one hexadecimal digit, of either case; -1 for any other character.
int hexDigitValue(char c);

// `byte` as two hexadecimal digits at the end of `out`, in upper case unless `lowerCase`.
void appendHex(std::string& out, unsigned char byte, bool lowerCase = false);

}  // namespace vek
