// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QWidget>

#include <utility>

namespace vek {

// "source → destination" on one line. When the line is too narrow each path is shortened in its
// middle on its own, so that the arrow between them, and the ends of both paths, always show.
class PathPairLabel : public QWidget {
    Q_OBJECT

public:
    explicit PathPairLabel(QWidget* parent = nullptr);

    void setPaths(const QString& source, const QString& destination);
    // The whole line, however it is drawn.
    QString text() const;
    // The line as drawn at the present width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString source_;
    QString destination_;
};

// How `width` is shared between two texts `first` and `second` wide: each gets what it needs when
// both fit; otherwise one that needs less than half keeps its whole width and the other takes the
// rest, and two long ones get half each.
std::pair<int, int> shareWidth(int first, int second, int width);

}  // namespace vek
