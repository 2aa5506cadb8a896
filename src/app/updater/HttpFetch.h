// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QObject;

namespace vek {

// What a GET brought back: a transport failure (no connection, time-out, broken transfer) with its
// description, or the HTTP status and the body exactly as received.
struct FetchResult {
    std::optional<QString> failure;
    int status = 0;
    QByteArray body;
};

// Starts a GET that never answers from or stores into a local cache and gives up after `timeout`.
// `done` runs once, in `context`'s thread, unless `context` is destroyed first.
void fetchFresh(QNetworkAccessManager& network, const QUrl& url, std::chrono::milliseconds timeout, QObject* context,
                std::function<void(FetchResult)> done);

}  // namespace vek
