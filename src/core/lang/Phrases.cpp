// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/lang/Phrases.h"

#include <cstddef>

namespace vek {

// Puts the comma before each phrase but the first, so an empty list gives an empty text.
std::string joinPhrases(const std::vector<std::string>& phrases) {
    std::string out;
    for (std::size_t i = 0; i < phrases.size(); ++i) {
        if (i) out += ", ";
        out += phrases[i];
    }
    return out;
}

}  // namespace vek
