// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/views/WindowPlacement.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace vek {

namespace {
// What the window manager adds around a window that is not shown yet, and so cannot be asked: a
// title bar and thin edges.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 48;
constexpr int kNarrowest = 520;
}  // namespace

void fitToScreen(QWidget* window) {
    QWidget* owner = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    QScreen* screen = owner && owner->isVisible() ? owner->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QSize room(std::max(area.width() - kFrameWidth, 1), std::max(area.height() - kFrameHeight, 1));
    // Laid out now, in the fonts it will be shown in, so that its smallest size is known.
    window->ensurePolished();
    if (QLayout* layout = window->layout()) layout->activate();
    // No narrower than a comfortable line: narrower, wrapped texts would grow taller than the layout's
    // smallest height allows for, and squeeze the buttons under them. Never larger than the screen,
    // which would undo the rest.
    const QSize smallest = window->minimumSize().expandedTo(window->minimumSizeHint());
    const int width = std::min(std::max(smallest.width(), kNarrowest), room.width());
    int height = smallest.height();
    // Wrapped texts take more lines at that width than the layout's smallest size counts.
    if (QLayout* layout = window->layout(); layout && layout->hasHeightForWidth())
        height = std::max(height, layout->totalMinimumHeightForWidth(width));
    window->setMinimumSize(QSize(width, height).boundedTo(room));
    window->resize(window->size().boundedTo(room).expandedTo(window->minimumSize()));

    QRect frame(QPoint(), window->size() + QSize(kFrameWidth, kFrameHeight));
    frame.moveCenter(owner && owner->isVisible() ? owner->frameGeometry().center() : area.center());
    frame.moveLeft(std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() - frame.width() + 1)));
    frame.moveTop(std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() - frame.height() + 1)));
    window->move(frame.topLeft());
}

}  // namespace vek
