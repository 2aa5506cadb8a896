// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/updater/HttpFetch.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "app/model/QtText.h"

namespace vek {

void fetchFresh(QNetworkAccessManager& network, const QUrl& url, std::chrono::milliseconds timeout, QObject* context,
                std::function<void(FetchResult)> done) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(static_cast<int>(timeout.count()));

    QNetworkReply* reply = network.get(request);
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, done = std::move(done)] {
        reply->deleteLater();
        FetchResult result;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        result.status = status.isValid() ? status.toInt() : 0;
        const auto error = reply->error();
        // A reply with an error status is an answer, not a transport failure; a 200 whose body
        // broke off is a failure.
        if (error != QNetworkReply::NoError && (!status.isValid() || result.status == 200)) {
            // Nothing here cancels a request, so a cancelled one ran out of time.
            const bool timedOut =
                error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError;
            result.failure = timedOut ? qL("Máy chủ không trả lời kịp.") : reply->errorString();
        } else {
            result.body = reply->readAll();
        }
        done(std::move(result));
    });
}

}  // namespace vek
