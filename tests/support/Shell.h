// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace vek::test {

// Runs a command through /bin/sh and answers what it printed on standard output.
std::string shell(const std::string& command);
// Whether a program of that name is on the PATH.
bool haveTool(const std::string& name);

}  // namespace vek::test
