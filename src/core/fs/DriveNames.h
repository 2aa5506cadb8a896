// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace vek {

// The names FAT, exFAT and NTFS in Windows mode refuse: one holding \ : * ? " < > | or a control
// character (0x01 to 0x1F), or one ending in a dot or a space. Their drivers then fail with a bare
// "No such file or directory", "Operation not permitted" or "Invalid argument" that tells the user
// nothing; the copy pass names the cause instead.
bool driveRefusesName(std::string_view name);
// Whether any component of a path ("/" between components) is such a name.
bool driveRefusesAnyName(std::string_view relativePath);

// What to record when writing a name of the copy (a folder, a temporary file, the final rename)
// failed with `error` (an errno value): our own words for the cause when the path holds a name such
// drives refuse and the error is one their drivers give for it, else the system's description.
std::string nameWriteErrorText(std::string_view relativePath, int error);

}  // namespace vek
