// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QToolButton>

class QMenu;

namespace vek {

class LanguageChoice;

// The footer's language pull-down: shows the language in effect, lists the three choices with the
// current one checked, and notes that the desktop's own dialogs follow only after a restart.
class LanguageMenu : public QToolButton {
    Q_OBJECT

public:
    explicit LanguageMenu(LanguageChoice& lang, QWidget* parent = nullptr);

private:
    void redraw();

    LanguageChoice& lang_;
    QMenu* menu_;
};

}  // namespace vek
