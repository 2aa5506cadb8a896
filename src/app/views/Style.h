// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

#include <initializer_list>

class QPushButton;
class QWidget;

namespace vek::style {

// Loads the bundled icons once; every view calls it before asking for an icon.
void ensureResources();

// Text styles, relative to the application's font so that they follow the desktop's size.
QFont emphasised();
QFont caption();
QFont detail();
QFont subtitle();
QFont title();

inline const QColor orange{0xE6, 0x7E, 0x00};
inline const QColor green{0x2E, 0x9D, 0x47};
inline const QColor blue{0x1F, 0x6F, 0xEB};
QColor secondary(const QWidget* widget);
QColor separator(const QWidget* widget);

// The first theme icon among `names`, else our own drawing ":/views/icons/<fallback>.svg".
QIcon icon(std::initializer_list<const char*> names, const char* fallback);

// Sets the colour of a label's (or any widget's) text and records it as the "tone" property
// ("secondary", "orange", "green", "" for the default), which tests read.
void setTone(QWidget* widget, const char* tone);

// The filled, accent-coloured button of the empty state and the update banner.
void makeProminent(QPushButton* button);

}  // namespace vek::style
