// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace vek {

// The name a restored item takes when `name` is taken: " (n)" before the extension ("Thư.odt" gives
// "Thư (2).odt"), at the end of a name without one or of a dot file (".bashrc (2)"). n = 1 is the
// name itself.
std::string numberedName(std::string_view name, int n);

}  // namespace vek
