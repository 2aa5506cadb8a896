// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/job/JobTime.h"

namespace vek {

// The name of a run's folder of older versions: its start in UTC as "YYYY-MM-DDTHHMMSSZ". Sorts as
// the times do, reads the same in every language, and is a valid name on FAT (no colon).
std::string runFolderName(TimePoint start);
// The time a run folder's name stands for, to the second; none for any other name.
std::optional<TimePoint> parseRunFolderName(std::string_view name);

}  // namespace vek
