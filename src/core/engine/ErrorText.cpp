// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/engine/ErrorText.h"

#include <cstring>

namespace vek {

std::string errorText(int errorNumber) {
    char buffer[256];
    // GNU strerror_r answers a pointer that may or may not be the buffer.
    const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
    return text;
}

}  // namespace vek
