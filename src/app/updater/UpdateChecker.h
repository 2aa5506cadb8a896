// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

#include "app/updater/BuildInfo.h"
#include "core/update/Available.h"

class QNetworkAccessManager;
class QTimer;

namespace vek {

struct UpdateCheckerOptions {
    // How long one request may take before it is given up.
    std::chrono::milliseconds transferTimeout{15000};
    // The pause between the end of one automatic check and the start of the next.
    std::chrono::milliseconds checkInterval = std::chrono::hours(6);
    // Opens a web page in the user's browser; QDesktopServices when empty.
    std::function<void(const QUrl&)> openUrl;
};

// Knows which build is running and where its signed update feed lives. Checks the feed every six
// hours once started and whenever the user asks, and publishes the update on offer (`available`)
// and the report of the last check the user asked for (`message`). Used on the main thread only.
class UpdateChecker : public QObject {
    Q_OBJECT

public:
    using Available = vek::Available;

    // `info` is the running build's (see buildInfo()).
    explicit UpdateChecker(BuildInfo info, UpdateCheckerOptions options = {}, QObject* parent = nullptr);
    ~UpdateChecker() override;

    const std::optional<Available>& available() const { return available_; }
    const std::optional<QString>& message() const { return message_; }
    // Called once the user has seen the message.
    void clearMessage();

    // The build's name, else this application's.
    QString appName() const;
    // appName() in lower case: the id of this application in the feed.
    QString appID() const;
    // The build's version, else "0".
    QString currentVersion() const;
    // The build number when it is a whole decimal number, else 0.
    qint64 currentBuild() const;
    // The feed address when it is an acceptable one (see acceptedFeedURL()).
    std::optional<QUrl> feedURL() const;
    std::optional<QUrl> downloadPageURL() const;

    // Starts the periodic check, the first one as soon as the event loop is free, when a feed
    // address is configured and the loop is not already running. Returns at once.
    void start();
    bool isLoopRunning() const { return loopRunning_; }

    // Fetches, verifies and evaluates the feed, then updates `available` and `message`; returns
    // at once and emits checkFinished() when done. `manual` is true when the user asked: only then
    // is `message` set. Checks may overlap; the last to finish decides.
    void check(bool manual);

    // Opens the download page in the user's browser; nothing when there is no feed address.
    void openDownloadPage();

    // Puts an update on offer without reading a feed. Only for the screenshot tool, which shows the
    // banner without a signed feed to serve; the program itself never calls it.
    void showAvailableForPreview(std::optional<Available> value) { setAvailable(std::move(value)); }

Q_SIGNALS:
    void availableChanged();
    void messageChanged();
    // Every check ends with this, after `available` and `message` took their new values.
    void checkFinished(bool manual);

private:
    struct Trust;

    void runCheck(bool manual, std::function<void()> then);
    void isTrusted(const QByteArray& body, const QUrl& feedURL, std::function<void(Trust)> answer);
    void evaluate(const QByteArray& body, bool manual);
    void fail(bool manual, const QString& description);
    void setAvailable(std::optional<Available> value);
    void setMessage(const QString& text);

    BuildInfo info_;
    UpdateCheckerOptions options_;
    QNetworkAccessManager* network_;
    QTimer* loop_;
    bool loopRunning_ = false;
    std::optional<Available> available_;
    std::optional<QString> message_;
};

}  // namespace vek
