// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace vek {

// Tells Qt's accessibility layer what our own widgets are, where its default would announce them as
// an unnamed "filler": a window of ours as a frame, a job card as a group named after its job, a line
// of text we draw ourselves as text, the spinner as an animation. Safe to call more than once.
void installAccessibleRoles();

}  // namespace vek
