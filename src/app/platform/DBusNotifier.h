#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

#include "app/model/Notifier.h"

namespace vek {

// Posts notifications to the desktop's notification server (org.freedesktop.Notifications) on the
// given bus. Posting is asynchronous; when it fails and sound was asked for, the fallback sound is
// played so that a failed run is still heard. Bodies are plain text: a server that renders markup
// in bodies gets them escaped, so a file name holding "&" or "<" shows as it is.
class DBusNotifier : public QObject, public Notifier {
    Q_OBJECT

public:
    using SoundPlayer = std::function<void()>;

    DBusNotifier(QDBusConnection bus, SoundPlayer fallbackSound, QObject* parent = nullptr);

    // Freedesktop notifications have no permission step; kept so the start-up sequence reads the same
    // on every desktop. Does nothing.
    void requestPermission();

    // A fresh notification per call (never replaces an earlier one). Returns at once.
    void send(const QString& title, const QString& body, bool sound) override;

Q_SIGNALS:
    // After the server answered a send(): whether the notification was accepted.
    void sendFinished(bool posted);

private:
    struct Waiting {
        QString title, body;
        bool sound;
    };
    void askCapabilities();
    void post(const QString& title, const QString& body, bool sound);
    void finish(bool posted, bool sound);

    QDBusConnection bus_;
    SoundPlayer fallbackSound_;
    // Whether the server renders markup in bodies; unknown until it has answered once.
    std::optional<bool> bodyMarkup_;
    bool asking_ = false;
    std::deque<Waiting> waiting_;
};

}  // namespace vek
