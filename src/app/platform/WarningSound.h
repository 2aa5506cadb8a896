// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

namespace vek {

// Plays the desktop's warning sound ("dialog-warning" of the freedesktop sound theme) through
// libcanberra; does nothing in builds without it. The returned player keeps one sound context for
// its whole life, so a sound already started is not cut off.
std::function<void()> warningSoundPlayer();

}  // namespace vek
