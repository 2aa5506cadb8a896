// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/FileNames.h"

#include <QByteArray>
#include <QStringDecoder>

#include "app/model/QtText.h"

namespace vek {

// Turns raw path bytes into a URL that keeps every byte, or into display text that marks
// undecodable ones.
QUrl fileUrl(std::string_view path) {
    const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
    return QUrl::fromEncoded(QByteArrayLiteral("file://") + bytes.toPercentEncoding("/"), QUrl::StrictMode);
}

QString pathForDisplay(std::string_view path) {
    const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
    // Stateless: a name ending in the first byte of a sequence is an error, not a sequence to be
    // continued by a next call that never comes (which would drop the byte unseen).
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError()) return text;
    return qL("%@ (mã hoá không hợp lệ)", text.toStdString());
}

}  // namespace vek
