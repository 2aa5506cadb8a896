// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLabel>
#include <QString>

namespace vek {

// A wrapping label that never grows past `maxLines`: a longer text ends in "…" where it is cut and
// the whole of it is in the tooltip, so the end of a long failure text can still be read.
class ClampedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ClampedLabel(int maxLines, QWidget* parent = nullptr);

    // The whole text, however much of it is shown.
    const QString& fullText() const { return full_; }
    void setFullText(const QString& text);
    bool isClamped() const { return text() != full_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void clamp();

    int maxLines_;
    QString full_;
};

// The first `maxLines` lines of `text` wrapped at `width` in `font`, the last one cut with "…" when
// more would follow; `text` itself when it fits.
QString clampToLines(const QString& text, const QFont& font, int width, int maxLines);

}  // namespace vek
