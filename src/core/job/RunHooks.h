// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/job/JobTime.h"

namespace vek {

// What a run asks of whoever started it as it goes, and the clock it reads; the engine hands the same
// ones down to the passes it runs.
struct RunHooks {
    using IsCancelled = std::function<bool()>;
    // Called after each successful copy with the number copied so far and the path below the source.
    using Progress = std::function<void(std::int64_t copied, const std::string& relativePath)>;
    // The clock that tells a file changed moments ago from one at rest.
    using Now = std::function<TimePoint()>;
};

}  // namespace vek
