// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/views/TextDiffDialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/model/QtText.h"

namespace vek {

namespace {

// Tints that read on light and dark themes alike, over the row's own background.
QColor tint(DiffRow::Kind kind) {
    switch (kind) {
        case DiffRow::Kind::removed: return QColor(220, 60, 60, 70);
        case DiffRow::Kind::added: return QColor(60, 170, 80, 70);
        case DiffRow::Kind::changed: return QColor(220, 170, 40, 70);
        case DiffRow::Kind::same: break;
    }
    // An invalid colour for a same row, which the constructor never paints because it skips such
    // rows before asking for a tint.
    return {};
}

QString kindText(DiffRow::Kind kind) {
    switch (kind) {
        case DiffRow::Kind::removed: return qL("Chỉ có trong phiên bản cũ");
        case DiffRow::Kind::added: return qL("Chỉ có trong file hiện tại");
        case DiffRow::Kind::changed: return qL("Đã đổi");
        case DiffRow::Kind::same: break;
    }
    return {};
}

}  // namespace

// The rows are copied into tree items here, so `rows` need not outlive the call.
TextDiffDialog::TextDiffDialog(const QString& name, const QString& leftTitle, const std::vector<DiffRow>& rows,
                               QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("textDiff"));
    setWindowTitle(qL("So sánh %@", name.toStdString()));
    auto* layout = new QVBoxLayout(this);
    std::size_t differing = 0;
    // The comparison adds 0 or 1, so a changed pair counts once: rows of kind same, changed and
    // removed give 2.
    for (const DiffRow& row : rows) differing += row.kind != DiffRow::Kind::same;
    auto* summary = new QLabel(differing == 0 ? qL("Hai bản giống nhau từng dòng.")
                                              : qs(LN("%d dòng khác nhau", static_cast<std::int64_t>(differing))),
                               this);
    summary->setObjectName(QStringLiteral("diffSummary"));
    layout->addWidget(summary);

    rows_ = new QTreeWidget(this);
    rows_->setObjectName(QStringLiteral("diffRows"));
    rows_->setRootIsDecorated(false);
    rows_->setUniformRowHeights(true);
    rows_->setHeaderLabels({leftTitle, qL("File hiện tại")});
    rows_->header()->setSectionResizeMode(QHeaderView::Stretch);
    // A fixed-width font keeps characters of the two sides at comparable positions within their
    // columns.
    rows_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    rows_->setSelectionMode(QAbstractItemView::NoSelection);
    for (const DiffRow& row : rows) {
        // Building the item with the tree as its parent appends it and hands over its ownership. A
        // missing side becomes empty text, just as an empty line does; the tint and tooltip tell
        // the two apart.
        auto* item =
            new QTreeWidgetItem(rows_, {qs(row.left.value_or(std::string())), qs(row.right.value_or(std::string()))});
        if (row.kind == DiffRow::Kind::same) continue;
        const QString what = kindText(row.kind);
        for (int column = 0; column < 2; ++column) {
            const bool has = column == 0 ? row.left.has_value() : row.right.has_value();
            // Only a side that has a line is tinted: a removed row is coloured on the left and
            // plain on the right.
            if (has) item->setBackground(column, tint(row.kind));
            // Set on both columns, so that hovering the blank side explains the row too.
            item->setToolTip(column, what);
        }
    }
    layout->addWidget(rows_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(qL("Đóng"));
    // Close has the reject role, so the box reports its click through rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    layout->addWidget(buttons);
    resize(900, 560);
}

}  // namespace vek
