// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <optional>

class QApplication;

namespace vek {

// A launch that may not run (another instance holds the lock) and cannot hand over either (that
// instance does not answer: stopped, or ending with a thread the kernel holds) says so, rather than
// ending as silently as a launch that handed over: on standard error always, and in a message box,
// in the language the window would use. `holder` is the process holding the lock, when known.
// Returns the program's exit status.
int refuseStart(QApplication& app, std::optional<qint64> holder);

}  // namespace vek
