// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace vek {

// What an error number means, in the program's language: our own words for the reasons a backup
// meets (no right to read, a full or read-only drive, a name too long, a drive gone…), which must
// follow the window's language rather than the desktop's; the C library's description for the rest.
std::string errorText(int errorNumber);

}  // namespace vek
