// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>

#include "core/engine/BackupEngine.h"

namespace vek::test {

// The clock of a machine on which the files a test has just written were written a while ago. The
// engine takes a file changed moments before its copy for one that may still be being written, and
// copies it again at the next run; tests of anything else run with this clock instead.
inline TimePoint filesAtRest() { return Clock::now() + std::chrono::minutes(1); }

inline BackupEngine restedEngine(FileSystem& fs = systemFileSystem(), const MountTable& mounts = systemMountTable(),
                                 unsigned copyWorkers = CopyWorkers::forThisProcess()) {
    return BackupEngine(fs, mounts, &filesAtRest, copyWorkers);
}

}  // namespace vek::test
