// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Shell.h"

#include <cstdio>

namespace vek::test {

// Runs a command through popen and gathers its output, which is empty both when nothing was
// printed and when popen fails; haveTool() builds on this with command -v.
std::string shell(const std::string& command) {
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return {};
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    ::pclose(p);
    return out;
}

bool haveTool(const std::string& name) { return !shell("command -v '" + name + "'").empty(); }

}  // namespace vek::test
