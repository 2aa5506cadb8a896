// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace vek {

// Keeps the machine awake while a run is in progress: a system that goes to sleep in the middle of a
// copy leaves the backup unfinished until the next due run. The controller holds it from the start
// of a run to its end, whatever the outcome.
class SleepGuard {
public:
    virtual ~SleepGuard() = default;
    // Asks the system not to sleep, with `reason` as the explanation it may show the user. Where the
    // system offers no way to ask, nothing happens, silently.
    virtual void hold(const QString& reason) = 0;
    // Ends what hold() asked for; nothing when nothing is held.
    virtual void release() = 0;
};

}  // namespace vek
