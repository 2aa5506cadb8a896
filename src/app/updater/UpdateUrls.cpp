// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/updater/UpdateUrls.h"

namespace vek {

std::optional<QUrl> acceptedFeedURL(const QString& text) {
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    if (scheme.isEmpty() || host.isEmpty()) return std::nullopt;
    if (scheme == QLatin1String("https")) return url;
    // Plain http only reaches this machine, where nobody can tamper with it on the way.
    if (scheme == QLatin1String("http") && (host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1")))
        return url;
    return std::nullopt;
}

QUrl signatureURL(const QUrl& feedURL) {
    QUrl url = feedURL;
    QString path = url.path(QUrl::FullyEncoded);
    // The extension belongs to the last component, also when the path ends in a slash.
    const bool slash = path.size() > 1 && path.endsWith(QLatin1Char('/'));
    if (slash) path.chop(1);
    path += QLatin1String(".sig");
    if (slash) path += QLatin1Char('/');
    url.setPath(path, QUrl::TolerantMode);
    return url;
}

std::optional<QUrl> downloadPageFor(const QUrl& feedURL, const QString& appID, const QString& currentVersion) {
    QUrl url = feedURL;
    QString path = url.path(QUrl::FullyEncoded);
    if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    const auto lastSlash = path.lastIndexOf(QLatin1Char('/'));
    QString folder = lastSlash < 0 ? QStringLiteral("/") : path.left(lastSlash + 1);
    folder += QLatin1String("apps/") + QString::fromLatin1(QUrl::toPercentEncoding(appID)) + QLatin1Char('/');
    url.setPath(folder, QUrl::TolerantMode);

    // ":" stays readable; "&", "=", "+" and "#" in a version text are escaped so the value stays whole.
    const QByteArray value = QUrl::toPercentEncoding(appID + QLatin1Char(':') + currentVersion, ":/?@!$'()*,;");
    url.setQuery(QLatin1String("installed=") + QString::fromLatin1(value), QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

}  // namespace vek
