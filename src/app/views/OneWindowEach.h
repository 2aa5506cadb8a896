// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QWidget>

#include "app/views/WindowPlacement.h"

namespace vek {

// The window named `name` among `parent`'s children, or a new one from `make` (which names it so): a
// window of its own, gone when closed, brought forward in either case. Asking twice for the same
// thing never opens it twice.
template <class Window, class Make>
Window* showOneWindowEach(QWidget* parent, const QString& name, Make make) {
    Window* window = parent ? parent->findChild<Window*>(name) : nullptr;
    if (!window) {
        window = make();
        window->setAttribute(Qt::WA_DeleteOnClose);
        // A window of its own, not a part drawn inside the one that owns it.
        window->setWindowFlag(Qt::Window);
        fitToScreen(window);
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

}  // namespace vek
