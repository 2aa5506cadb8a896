// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/views/ClampedLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QStringList>
#include <QTextLayout>

#include <algorithm>

namespace vek {

QString clampToLines(const QString& text, const QFont& font, int width, int maxLines) {
    if (width <= 0 || maxLines <= 0) return text;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList shown;
    int restStart = 0;
    bool more = false;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (shown.size() == maxLines - 1) {
            restStart = line.textStart();
            more = layout.createLine().isValid();
            break;
        }
        shown.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    if (!more) return text;
    // The last shown line takes the rest of the text on one line, cut at the width with "…". Lines
    // are broken here rather than by the label, so that the label cannot wrap them otherwise.
    const QString rest = text.mid(restStart).simplified();
    const QFontMetrics metrics(font);
    QString last = metrics.elidedText(rest, Qt::ElideRight, width);
    // A rest that fits still says that the text went on, within the width too.
    if (last == rest) last = metrics.elidedText(rest + QChar(0x2026), Qt::ElideRight, width);
    shown.append(last);
    return shown.join(QLatin1Char('\n'));
}

ClampedLabel::ClampedLabel(int maxLines, QWidget* parent) : QLabel(parent), maxLines_(maxLines) {
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
}

void ClampedLabel::setFullText(const QString& text) {
    full_ = text;
    clamp();
}

void ClampedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    clamp();
}

void ClampedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) clamp();
}

void ClampedLabel::clamp() {
    // The layout may ask for the height at another width than the one shown; never more than the lines.
    setMaximumHeight(fontMetrics().lineSpacing() * maxLines_ + 2 * margin() + 2);
    // The width the label wraps at: an indent of -1 means none here, as the label has no frame.
    const int available = contentsRect().width() - 2 * margin() - std::max(indent(), 0);
    const QString shown = clampToLines(full_, font(), available > 0 ? available : width(), maxLines_);
    if (shown != text()) setText(shown);
    setToolTip(shown == full_ ? QString() : full_);
}

}  // namespace vek
