// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace vek::bench {

// `vekbackup-engine bench [--dir DIR] [--files N] [--runs R] [--large-bytes B] [--memory-dir DIR]`:
// builds synthetic trees, times our engine against cp and rsync on them and prints a table of
// medians and ratios. Answers the process's exit status.
int benchCommand(const std::vector<std::string>& args, const std::string& selfPath);

}  // namespace vek::bench
