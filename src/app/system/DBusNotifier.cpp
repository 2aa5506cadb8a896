#include "system/DBusNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QVariantMap>

namespace vek {

DBusNotifier::DBusNotifier(QDBusConnection bus, SoundPlayer fallbackSound, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), fallbackSound_(std::move(fallbackSound)) {}

void DBusNotifier::requestPermission() {}

void DBusNotifier::send(const QString& title, const QString& body, bool sound) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    if (!sound) hints.insert(QStringLiteral("suppress-sound"), true);
    call << QStringLiteral("VekBackup")  // app_name
         << 0u                           // replaces_id: 0 asks for a new notification
         << QString()                    // app_icon
         << title << body << QStringList()  // no actions
         << hints << -1;                 // expire_timeout: the server's default
    QDBusPendingCall pending = bus_.asyncCall(call);
    // Without a bus the call fails at once, and a watcher on it would never report: answer later
    // all the same, so a caller sees the same order of events either way.
    if (!bus_.isConnected() || pending.isFinished()) {
        const bool posted = bus_.isConnected() && !pending.isError();
        QMetaObject::invokeMethod(this, [this, sound, posted] { finish(posted, sound); }, Qt::QueuedConnection);
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(pending, this);
    // The watcher lives in this object's thread, so the fallback sound is played on the main thread.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, sound](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        finish(!w->isError(), sound);
    });
}

void DBusNotifier::finish(bool posted, bool sound) {
    if (!posted && sound && fallbackSound_) fallbackSound_();
    Q_EMIT sendFinished(posted);
}

}  // namespace vek
