// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace vek {

// The phrases of a one-line result (a run's, a restore's), each already translated, as one line in
// their order: every language of ours parts them with a comma.
std::string joinPhrases(const std::vector<std::string>& phrases);

}  // namespace vek
