// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPushButton>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace vek {

class LanguageChoice;
class RoundedFrame;
class UpdateChecker;

// Tells that a newer build is on offer and links to its download page. Hidden, taking no space,
// while nothing is on offer. The compact form leaves out the release notes.
class UpdateBanner : public QWidget {
    Q_OBJECT

public:
    UpdateBanner(UpdateChecker& updater, LanguageChoice& lang, bool compact = false, QWidget* parent = nullptr);

private:
    void redraw();

    UpdateChecker& updater_;
    bool compact_;
    RoundedFrame* frame_;
    QLabel* icon_;
    QLabel* headline_;
    QLabel* current_;
    QVBoxLayout* notes_;
    QPushButton* download_;
};

// The footer's "check for updates" link; the answer comes back through the checker. Hidden in a
// build that has no (acceptable) feed address.
class UpdateCheckButton : public QPushButton {
    Q_OBJECT

public:
    UpdateCheckButton(UpdateChecker& updater, LanguageChoice& lang, QWidget* parent = nullptr);

private:
    void redraw();
};

}  // namespace vek
