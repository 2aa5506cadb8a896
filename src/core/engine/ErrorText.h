// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace vek {

// The system's description of an error number, in the C library's language.
std::string errorText(int errorNumber);

}  // namespace vek
