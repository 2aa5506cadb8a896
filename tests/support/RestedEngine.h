// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <chrono>

#include "core/copy/CopyWorkers.h"
#include "core/fs/PosixFileSystem.h"
#include "core/run/BackupEngine.h"

namespace vek::test {

// The clock of a machine on which the files a test has just written were written a while ago. The
// engine takes a file changed moments before its copy for one that may still be being written, and
// copies it again at the next run; tests of anything else run with this clock instead.
inline TimePoint filesAtRest() { return Clock::now() + std::chrono::minutes(1); }

// Tests run the copies on worker threads even where the machine has one CPU, where the engine itself
// would not: that is where ordering and sharing can go wrong.
inline unsigned copyWorkersInTests() { return std::max(2u, CopyWorkers::forThisProcess()); }

inline BackupEngine restedEngine(FileSystem& fs = systemFileSystem(), const MountTable& mounts = systemMountTable(),
                                 unsigned copyWorkers = copyWorkersInTests()) {
    return BackupEngine(fs, mounts, &filesAtRest, copyWorkers);
}

}  // namespace vek::test
