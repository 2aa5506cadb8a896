// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/views/PathPairLabel.h"

#include <QPainter>

#include <algorithm>

namespace vek {

namespace {

// Draws two paths with an arrow between them on one line, eliding each path on its own when the
// widget is too narrow for the whole text. setPaths stores the pair and asks for a new layout and
// repaint; paintEvent then draws what shownText works out from the current width and font.
const QString kArrow = QStringLiteral(" → ");

}  // namespace

// With a width of 100, texts of 30 and 200 get 30 and 70, 200 and 30 get 70 and 30, and 200 and
// 200 get 50 each; an odd width leaves its extra pixel to the second. A negative width counts as
// zero, which happens when the arrow alone is wider than the label.
std::pair<int, int> shareWidth(int first, int second, int width) {
    width = std::max(width, 0);
    if (first + second <= width) return {first, second};
    const int half = width / 2;
    if (first <= half) return {first, width - first};
    if (second <= half) return {width - second, second};
    return {half, width - half};
}

PathPairLabel::PathPairLabel(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void PathPairLabel::setPaths(const QString& source, const QString& destination) {
    if (source == source_ && destination == destination_) return;
    source_ = source;
    destination_ = destination;
    // The tooltip keeps the whole line, so the middles that elision hides can still be read.
    setToolTip(text());
    updateGeometry();
    update();
}

QString PathPairLabel::text() const { return source_ + kArrow + destination_; }

QString PathPairLabel::shownText() const {
    const QFontMetrics metrics = fontMetrics();
    // Measured whole first: the parts measured one by one may add up to a little more.
    if (metrics.horizontalAdvance(text()) <= width()) return text();
    const int room = width() - metrics.horizontalAdvance(kArrow);
    const auto [first, second] =
        shareWidth(metrics.horizontalAdvance(source_), metrics.horizontalAdvance(destination_), room);
    return metrics.elidedText(source_, Qt::ElideMiddle, first) + kArrow +
           metrics.elidedText(destination_, Qt::ElideMiddle, second);
}

QSize PathPairLabel::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    return {metrics.horizontalAdvance(text()), metrics.height()};
}

QSize PathPairLabel::minimumSizeHint() const {
    // Room for the arrow and a few letters of each path around its "…".
    const QFontMetrics metrics = fontMetrics();
    return {metrics.horizontalAdvance(kArrow) + metrics.averageCharWidth() * 8, metrics.height()};
}

void PathPairLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

}  // namespace vek
