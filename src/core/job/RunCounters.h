// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>

namespace vek {

// How far a run has got, written by the run's walk as it goes and read from any other thread at any
// moment (each figure on its own: together they may be a file apart). For the progress the window
// shows; the report stays the one exact account of the run.
struct RunCounters {
    std::atomic<std::int64_t> scanned{0};      // regular files of the source looked at
    std::atomic<std::int64_t> copied{0};       // new or changed files copied
    std::atomic<std::int64_t> copiedBytes{0};  // their sizes
    // The copy folder was made by this run: every file of the source is one to copy.
    std::atomic<bool> firstCopy{false};
};

}  // namespace vek
