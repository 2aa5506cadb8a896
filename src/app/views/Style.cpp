// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/views/Style.h"

#include <QApplication>
#include <QPalette>
#include <QPushButton>
#include <QWidget>

// Q_INIT_RESOURCE declares a function at the scope it is used in, so it must not sit inside a namespace.
static void initViewsResource() { Q_INIT_RESOURCE(views); }

namespace vek::style {

// Registers the compiled-in icons, which a linker may otherwise drop from a static library. The
// static local makes it happen once, on the first call, and the comma expression only supplies a
// value to store.
void ensureResources() {
    static const bool done = (initViewsResource(), true);
    (void)done;
}

namespace {
QFont scaled(double factor, bool bold = false) {
    QFont font = QApplication::font();
    // A font sized in pixels reports a point size of -1, so it is scaled in pixels instead. A
    // 10-point font times 0.85 gives 8.5 points; 13 pixels times 1.25 rounds to 16.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    else
        font.setPixelSize(qRound(font.pixelSize() * factor));
    font.setBold(bold);
    return font;
}
}  // namespace

QFont emphasised() { return scaled(1.0, true); }
QFont caption() { return scaled(0.85); }
QFont detail() { return scaled(0.95); }
QFont subtitle() { return scaled(1.25); }
QFont title() { return scaled(1.6); }

QColor secondary(const QWidget* widget) {
    const QPalette palette = widget ? widget->palette() : QApplication::palette();
    QColor colour = palette.color(QPalette::PlaceholderText);
    // Some styles leave the placeholder colour fully transparent or equal to the text.
    if (colour.alpha() == 0 || colour == palette.color(QPalette::WindowText)) colour = palette.color(QPalette::Mid);
    return colour;
}

QColor separator(const QWidget* widget) {
    const QPalette palette = widget ? widget->palette() : QApplication::palette();
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(0.14f);
    return colour;
}

QIcon icon(std::initializer_list<const char*> names, const char* fallback) {
    // Must precede the fallback, whose path lies in those resources. The first name the theme has
    // wins; otherwise "warning" becomes ":/views/icons/warning.svg".
    ensureResources();
    for (const char* name : names)
        if (QIcon::hasThemeIcon(QString::fromLatin1(name))) return QIcon::fromTheme(QString::fromLatin1(name));
    return QIcon(QStringLiteral(":/views/icons/") + QString::fromLatin1(fallback) + QStringLiteral(".svg"));
}

void setTone(QWidget* widget, const char* tone) {
    const QString name = QString::fromLatin1(tone);
    widget->setProperty("tone", name);
    QPalette palette = widget->palette();
    // Starts from the application's colour, not the widget's, which an earlier tone may have
    // changed. Any unlisted tone thus returns the widget to the normal text colour.
    QColor colour = QApplication::palette().color(QPalette::WindowText);
    if (name == QLatin1String("secondary"))
        colour = secondary(widget);
    else if (name == QLatin1String("orange"))
        colour = orange;
    else if (name == QLatin1String("green"))
        colour = green;
    // Both roles are set because widgets differ in which one they draw with: labels use
    // WindowText, input fields use Text.
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

void makeProminent(QPushButton* button) {
    button->setProperty("prominent", true);
    button->setCursor(Qt::PointingHandCursor);
    // The border is 2 pixels wide in every state, so focus changes its colour without moving the
    // layout. The focus rule comes last so that it wins over the border colours of the hover and
    // pressed rules.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: white; border: 2px solid %1; border-radius: 6px;"
                       " padding: 4px 12px; }"
                       "QPushButton:hover { background-color: %2; border-color: %2; }"
                       "QPushButton:pressed { background-color: %3; border-color: %3; }"
                       // The focus ring: the fill is the accent colour, so the ring is the text's colour around it.
                       "QPushButton:focus { border-color: palette(window-text); }")
            .arg(blue.name(), blue.lighter(110).name(), blue.darker(115).name()));
}

}  // namespace vek::style
