// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QString>

#include <vector>

#include "core/base/TextDiff.h"

class QTreeWidget;

namespace vek {

// An older version of a text file beside the current file, line by line: lines only the version
// has, lines only the current file has, and lines that replaced each other, each in a colour of its
// own and named in the row's tooltip (for those who do not tell the colours apart).
class TextDiffDialog : public QDialog {
    Q_OBJECT

public:
    TextDiffDialog(const QString& name, const QString& leftTitle, const std::vector<DiffRow>& rows,
                   QWidget* parent = nullptr);

    QTreeWidget* rows() const { return rows_; }

private:
    QTreeWidget* rows_;
};

}  // namespace vek
