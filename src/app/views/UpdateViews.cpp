// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/views/UpdateViews.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include "app/model/LanguageChoice.h"
#include "app/model/QtText.h"
#include "app/updater/UpdateChecker.h"
#include "app/views/SmallWidgets.h"
#include "app/views/Style.h"

namespace vek {

// Builds a banner that announces an available update and a button that asks for a check. The two
// never call each other: the button calls the checker, and the banner redraws on the checker's
// availableChanged signal. A language change redraws both. The banner creates its fixed widgets
// once and leaves their wording to redraw(), which the constructor therefore calls last, when the
// labels and the notes layout exist. The banner keeps a reference to the checker, which must
// outlive it.
UpdateBanner::UpdateBanner(UpdateChecker& updater, LanguageChoice& lang, bool compact, QWidget* parent)
    : QWidget(parent), updater_(updater), compact_(compact), frame_(new RoundedFrame(this)) {
    setObjectName(compact ? QStringLiteral("compactUpdateBanner") : QStringLiteral("updateBanner"));
    // Copies of the shared blue, so each can get its own opacity: a faint fill and a stronger
    // outline.
    QColor fill = style::blue, outline = style::blue;
    fill.setAlphaF(0.08f);
    outline.setAlphaF(0.25f);
    frame_->setColours(fill, outline);

    auto* outer = new QVBoxLayout(this);
    const int outerMargin = compact ? 10 : 0;
    outer->setContentsMargins(outerMargin, outerMargin, outerMargin, outerMargin);
    outer->addWidget(frame_);

    auto* row = new QHBoxLayout(frame_);
    const int inner = compact ? 10 : 14;
    row->setContentsMargins(inner, inner, inner, inner);
    row->setSpacing(12);
    const Qt::Alignment along = compact ? Qt::AlignVCenter : Qt::AlignTop;

    icon_ = new QLabel(frame_);
    icon_->setObjectName(QStringLiteral("updateIcon"));
    icon_->setProperty("iconName", QStringLiteral("system-software-update"));
    // The icon is as tall as a line of text in the matching style, so it grows with the desktop's
    // font size.
    const int iconSize = QFontMetrics(compact ? style::subtitle() : style::title()).height();
    icon_->setPixmap(style::icon({"download", "system-software-update"}, "download").pixmap(iconSize, iconSize));
    row->addWidget(icon_, 0, along);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    headline_ = new QLabel(frame_);
    headline_->setObjectName(QStringLiteral("updateHeadline"));
    headline_->setFont(style::emphasised());
    current_ = new QLabel(frame_);
    current_->setObjectName(QStringLiteral("updateCurrent"));
    style::setTone(current_, "secondary");
    notes_ = new QVBoxLayout;
    notes_->setSpacing(2);
    column->addWidget(headline_);
    column->addWidget(current_);
    column->addLayout(notes_);
    row->addLayout(column, 0);
    // Takes the spare width, which keeps the button at the far end of the row.
    row->addStretch(1);

    download_ = new QPushButton(frame_);
    download_->setObjectName(QStringLiteral("downloadButton"));
    style::makeProminent(download_);
    connect(download_, &QPushButton::clicked, &updater_, &UpdateChecker::openDownloadPage);
    row->addWidget(download_, 0, along);

    connect(&updater_, &UpdateChecker::availableChanged, this, &UpdateBanner::redraw);
    connect(&lang, &LanguageChoice::choiceChanged, this, &UpdateBanner::redraw);
    redraw();
}

// Brings visibility, wording and notes in line with the checker. With nothing on offer it hides
// the banner and returns before the optional is dereferenced; the old texts stay until the next
// offer overwrites them.
void UpdateBanner::redraw() {
    const auto& available = updater_.available();
    setVisible(available.has_value());
    if (!available) return;
    headline_->setText(qL("Đã có %@ %@", updater_.appName().toStdString(), available->version));
    current_->setText(qL("Bạn đang dùng bản %@.", updater_.currentVersion().toStdString()));
    download_->setText(qL("Tải bản mới"));

    // takeAt only detaches an item from the layout. The label still belongs to frame_, so it is
    // deleted as well, or earlier notes would stay on screen beneath the new ones.
    while (QLayoutItem* item = notes_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (compact_) return;
    // The notes keep the language they were published in when the feed was read.
    const std::size_t shown = std::min<std::size_t>(available->notes.size(), 4);
    // At most four notes are shown: six published notes give four labels, two give two.
    for (std::size_t i = 0; i < shown; ++i) {
        auto* note = new QLabel(QStringLiteral("• ") + qs(available->notes[i]), frame_);
        note->setObjectName(QStringLiteral("updateNote"));
        note->setFont(style::detail());
        note->setWordWrap(true);
        notes_->addWidget(note);
    }
}

UpdateCheckButton::UpdateCheckButton(UpdateChecker& updater, LanguageChoice& lang, QWidget* parent)
    : QPushButton(parent) {
    setObjectName(QStringLiteral("updateCheckButton"));
    setFlat(true);
    setFont(style::caption());
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The checker is the connection's context object, so Qt drops the connection when it is
    // destroyed and the captured reference is not used after that.
    connect(this, &QPushButton::clicked, &updater, [&updater] { updater.check(true); });
    connect(&lang, &LanguageChoice::choiceChanged, this, &UpdateCheckButton::redraw);
    // A build without a feed address could only ever answer that it has none: nothing to offer.
    if (!updater.feedURL()) hide();
    redraw();
}

// Changes the text only, so a button hidden for want of a feed address stays hidden when the
// language changes.
void UpdateCheckButton::redraw() { setText(qL("Kiểm tra cập nhật…")); }

}  // namespace vek
