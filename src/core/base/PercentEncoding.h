// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace vek {

// Every byte of `text` as %XX (upper-case digits) but ASCII letters and digits, "-._~" (the
// characters a URI never escapes) and those in `alsoKept`, which depend on where the text goes.
std::string percentEncoded(std::string_view text, std::string_view alsoKept);

}  // namespace vek
