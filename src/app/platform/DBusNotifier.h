// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

#include "app/model/Notifier.h"

namespace vek {

// Posts notifications to the desktop's notification server (org.freedesktop.Notifications) on the
// given bus, as the application's own: its icon, its desktop entry, a category that tells a finished
// run from a failed one, and a default action, so that clicking a notification opens its job.
// Posting is asynchronous. Bodies are plain text: a server that renders markup in bodies gets them
// escaped, so a file name holding "&" or "<" shows as it is.
//
// Sound: a notification that asks for sound names the desktop's warning sound for the server to
// play; when the server cannot play sounds, or the notification could not be posted at all, the
// fallback sound is played here instead, so that a failed run is always heard.
class DBusNotifier : public QObject, public Notifier {
    Q_OBJECT

public:
    using SoundPlayer = std::function<void()>;

    DBusNotifier(QDBusConnection bus, SoundPlayer fallbackSound, QObject* parent = nullptr);

    // A fresh notification per call (never replaces an earlier one). Returns at once.
    void send(const QString& title, const QString& body, bool sound, const NoticeSubject& subject) override;

Q_SIGNALS:
    // After the server answered a send(): whether the notification was accepted.
    void sendFinished(bool posted);
    // The user clicked one of our notifications (its default action).
    void activated(vek::Uuid job, bool problem);
    // The user asked to see the folder a notification named ("Mở thư mục").
    void folderRequested(const QString& folder);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Waiting {
        QString title, body;
        bool sound;
        NoticeSubject subject;
    };
    struct Capabilities {
        bool bodyMarkup = false;
        bool sound = false;
    };
    void askCapabilities();
    void post(const Waiting& n);
    // Reports the answer; `playSound`: the fallback sound is due.
    void finish(bool posted, bool playSound);

    QDBusConnection bus_;
    SoundPlayer fallbackSound_;
    // What the server can do; unknown until it has answered once.
    std::optional<Capabilities> capabilities_;
    bool asking_ = false;
    std::deque<Waiting> waiting_;
    // The job of each notification the server still shows, by the id it gave it.
    QHash<uint, NoticeSubject> shown_;
};

}  // namespace vek
