// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace vek {

// Lowers the calling thread's CPU priority (nice 10) and I/O priority (best effort, lowest level),
// so that a long copy leaves the desktop responsive. Failures are ignored: the run goes on at the
// priority it has.
void lowerCurrentThreadPriority();

}  // namespace vek
