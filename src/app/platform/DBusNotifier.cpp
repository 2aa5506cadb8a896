#include "app/platform/DBusNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QVariantMap>

#include "app/AppInfo.h"

namespace vek {

DBusNotifier::DBusNotifier(QDBusConnection bus, SoundPlayer fallbackSound, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), fallbackSound_(std::move(fallbackSound)) {}

void DBusNotifier::requestPermission() {}

namespace {
QDBusMessage serverCall(const QString& method) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                          QStringLiteral("/org/freedesktop/Notifications"),
                                          QStringLiteral("org.freedesktop.Notifications"), method);
}
}  // namespace

void DBusNotifier::send(const QString& title, const QString& body, bool sound) {
    if (!bus_.isConnected()) bodyMarkup_ = false;  // nothing to ask: posting fails below
    if (bodyMarkup_.has_value()) return post(title, body, sound);
    waiting_.push_back({title, body, sound});
    if (!asking_) askCapabilities();
}

void DBusNotifier::askCapabilities() {
    asking_ = true;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(serverCall(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        const QStringList capabilities = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                                             ? reply.arguments().constFirst().toStringList()
                                             : QStringList();
        // A server that does not answer is asked again with the next notification.
        if (!w->isError()) bodyMarkup_ = capabilities.contains(QStringLiteral("body-markup"));
        asking_ = false;
        std::deque<Waiting> waiting;
        waiting.swap(waiting_);
        for (const Waiting& n : waiting) post(n.title, n.body, n.sound);
    });
}

void DBusNotifier::post(const QString& title, const QString& body, bool sound) {
    QDBusMessage call = serverCall(QStringLiteral("Notify"));
    const QString shownBody = bodyMarkup_.value_or(false) ? body.toHtmlEscaped() : body;
    QVariantMap hints;
    if (!sound) hints.insert(QStringLiteral("suppress-sound"), true);
    // The server finds the application's name, icon and notification settings by its desktop entry.
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral(VEK_APP_ID));
    call << QStringLiteral("VekBackup")          // app_name
         << 0u                                   // replaces_id: 0 asks for a new notification
         << QStringLiteral(VEK_APP_ID)           // app_icon: the installed icon's name
         << title << shownBody << QStringList()  // no actions
         << hints << -1;                         // expire_timeout: the server's default
    QDBusPendingCall pending = bus_.asyncCall(call);
    // Without a bus the call fails at once, and a watcher on it would never report: answer later
    // all the same, so a caller sees the same order of events either way.
    if (!bus_.isConnected() || pending.isFinished()) {
        const bool posted = bus_.isConnected() && !pending.isError();
        QMetaObject::invokeMethod(
            this, [this, sound, posted] { finish(posted, sound); }, Qt::QueuedConnection);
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
