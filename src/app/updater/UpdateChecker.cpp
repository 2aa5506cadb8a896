// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/updater/UpdateChecker.h"

#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QTimer>

#include "app/AppInfo.h"
#include "app/model/QtText.h"
#include "app/updater/HttpFetch.h"
#include "app/updater/UpdateUrls.h"
#include "core/lang/Lang.h"
#include "core/update/BuildNumber.h"
#include "core/update/Feed.h"
#include "core/update/FeedEvaluation.h"
#include "core/update/FeedSignature.h"

namespace vek {

namespace {

// Runs an update check as a chain of callbacks: runCheck() fetches the feed, isTrusted() fetches
// its detached signature and tests it over the same bytes, and only then does evaluate() decode
// the feed and publish or withdraw the offer. Every path ends in one finish(), which emits
// checkFinished() and, for the periodic loop, arms the timer for the next pass. Failures go
// through fail(), which speaks only when the user asked and leaves the current offer alone. Both
// requests use this object as their context, so no answer reaches it once it is destroyed.
QString describe(const FeedError& error) {
    if (error.where.empty()) return qL("Thông tin cập nhật không phải JSON hợp lệ.");
    return qL("Thông tin cập nhật sai cấu trúc tại %@.", error.where);
}

}  // namespace

// The answer of the signature test: trusted or not, or the transport failure that kept the
// signature file from arriving at all.
struct UpdateChecker::Trust {
    // A default-made Trust means "not trusted" without a transport failure: what a missing key or
    // a signature answer other than 200 gives.
    bool trusted = false;
    std::optional<QString> failure;
};

UpdateChecker::UpdateChecker(BuildInfo info, UpdateCheckerOptions options, QObject* parent)
    : QObject(parent),
      info_(std::move(info)),
      options_(std::move(options)),
      network_(new QNetworkAccessManager(this)),
      loop_(new QTimer(this)) {
    loop_->setSingleShot(true);
    // The next pass is timed from the end of the previous check, so a slow network never piles
    // checks up.
    connect(loop_, &QTimer::timeout, this,
            [this] { runCheck(false, [this] { loop_->start(options_.checkInterval); }); });
}

UpdateChecker::~UpdateChecker() = default;

QString UpdateChecker::appName() const { return info_.name.isEmpty() ? QStringLiteral(VEK_APP_NAME) : info_.name; }

QString UpdateChecker::appID() const { return appName().toLower(); }

QString UpdateChecker::currentVersion() const { return info_.version.isEmpty() ? QStringLiteral("0") : info_.version; }

qint64 UpdateChecker::currentBuild() const { return parseBuildNumber(info_.build.toStdString()).value_or(0); }

std::optional<QUrl> UpdateChecker::feedURL() const { return acceptedFeedURL(info_.feedUrl); }

std::optional<QUrl> UpdateChecker::downloadPageURL() const {
    auto feed = feedURL();
    if (!feed) return std::nullopt;
    return downloadPageFor(*feed, appID(), currentVersion());
}

void UpdateChecker::clearMessage() {
    if (!message_) return;
    message_.reset();
    Q_EMIT messageChanged();
}

void UpdateChecker::setMessage(const QString& text) {
    // The same text emits nothing while it is still set; after clearMessage() it counts as new and
    // is signalled again.
    if (message_ == text) return;
    message_ = text;
    Q_EMIT messageChanged();
}

void UpdateChecker::setAvailable(std::optional<Available> value) {
    // An equal offer emits nothing, so a periodic check that finds the same update again is not
    // announced twice.
    if (available_ == value) return;
    available_ = std::move(value);
    Q_EMIT availableChanged();
}

void UpdateChecker::start() {
    // Nothing sets loopRunning_ back to false, so repeated calls cannot start a second loop.
    if (loopRunning_ || !feedURL()) return;
    loopRunning_ = true;
    loop_->start(0);
}

void UpdateChecker::check(bool manual) { runCheck(manual, {}); }

void UpdateChecker::openDownloadPage() {
    auto page = downloadPageURL();
    if (!page) return;
    if (options_.openUrl)
        options_.openUrl(*page);
    else
        QDesktopServices::openUrl(*page);
}

void UpdateChecker::runCheck(bool manual, std::function<void()> then) {
    // Must be called once on every path below: the periodic loop re-arms its timer in `then`, so a
    // path that skipped it would end the loop for good.
    auto finish = [this, manual, then = std::move(then)] {
        Q_EMIT checkFinished(manual);
        if (then) then();
    };

    const auto feed = feedURL();
    if (!feed) {
        if (manual) setMessage(qL("Chưa cấu hình địa chỉ kiểm tra cập nhật."));
        finish();
        return;
    }
    fetchFresh(*network_, *feed, options_.transferTimeout, this,
               [this, manual, feed = *feed, finish = std::move(finish)](FetchResult result) mutable {
                   if (result.failure) {
                       fail(manual, *result.failure);
                       finish();
                       return;
                   }
                   if (result.status != 200) {
                       fail(manual, qL("Máy chủ trả lời không hợp lệ (mã %d).", result.status));
                       finish();
                       return;
                   }
                   // The bytes are kept as received and captured for evaluate(), so what gets
                   // decoded is exactly what the signature was tested against.
                   QByteArray body = std::move(result.body);
                   isTrusted(body, feed, [this, manual, body, finish = std::move(finish)](Trust trust) {
                       // A signature that could not be fetched says nothing about the feed, so an
                       // earlier offer stays; only the next branch withdraws it.
                       if (trust.failure) {
                           fail(manual, *trust.failure);
                       } else if (!trust.trusted) {
                           // An update offered by an earlier feed is no longer vouched for.
                           setAvailable(std::nullopt);
                           if (manual) setMessage(qL("Thông tin cập nhật không có chữ ký hợp lệ nên bị bỏ qua."));
                       } else {
                           evaluate(body, manual);
                       }
                       finish();
                   });
               });
}

void UpdateChecker::isTrusted(const QByteArray& body, const QUrl& feedURL, std::function<void(Trust)> answer) {
    // The key is examined before anything goes over the network.
    const auto key = feedPublicKeyFromBase64(info_.publicKey.toStdString());
    // Without a usable key no signature can match, so the answer is given at once, before
    // isTrusted() returns, unlike the paths below.
    if (!key) {
        answer({});
        return;
    }
    fetchFresh(*network_, signatureURL(feedURL), options_.transferTimeout, this,
               [key = *key, body, answer = std::move(answer)](FetchResult result) {
                   if (result.failure) {
                       answer({false, result.failure});
                       return;
                   }
                   // A 404, for instance, is an answer and not a transport failure: the feed
                   // counts as unsigned, and runCheck() withdraws the offer.
                   if (result.status != 200) {
                       answer({});
                       return;
                   }
                   answer({feedSignatureMatches(key, result.body.toStdString(), body.toStdString()), std::nullopt});
               });
}

void UpdateChecker::evaluate(const QByteArray& body, bool manual) {
    auto decoded = decodeFeed(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    if (!decoded) {
        fail(manual, describe(decoded.error()));
        return;
    }
    const auto result = evaluateFeed(*decoded, appID().toStdString(), currentBuild(), Lang::shared().code());
    switch (result.verdict) {
        // An offer already made stays in this case, whereas upToDate withdraws it.
        case FeedVerdict::noVersionInfo:
            if (manual) setMessage(qL("Không tìm thấy thông tin phiên bản."));
            break;
        case FeedVerdict::upToDate:
            setAvailable(std::nullopt);
            if (manual) setMessage(qL("Bạn đang dùng bản mới nhất (%@).", currentVersion().toStdString()));
            break;
        // Sets no message even for a manual check: the offer itself is the result.
        case FeedVerdict::updateAvailable: setAvailable(result.available); break;
    }
}

void UpdateChecker::fail(bool manual, const QString& description) {
    if (manual) setMessage(qL("Không kiểm tra được cập nhật: %@", description.toStdString()));
}

}  // namespace vek
