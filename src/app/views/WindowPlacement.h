// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QWidget;

namespace vek {

// Before a window is first shown: makes it no larger than the free area of its screen (the panels
// and the window's own frame left aside), its smallest size included, and places it inside that
// area, centred over the window it belongs to, or over the screen. On a small screen with large
// text a window sized for a big one would put its buttons beyond the screen's edge.
void fitToScreen(QWidget* window);

}  // namespace vek
