// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/DBusNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QStringList>
#include <QVariantMap>

#include "app/AppInfo.h"
#include "app/model/QtText.h"

namespace vek {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
const QString kOpenFolderAction = QStringLiteral("open-folder");

QDBusMessage serverCall(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}
}  // namespace

DBusNotifier::DBusNotifier(QDBusConnection bus, SoundPlayer fallbackSound, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), fallbackSound_(std::move(fallbackSound)) {
    if (!bus_.isConnected()) return;
    bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(uint, QString)));
    bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                 SLOT(onNotificationClosed(uint, uint)));
}

void DBusNotifier::send(const QString& title, const QString& body, bool sound, const NoticeSubject& subject) {
    if (!bus_.isConnected()) capabilities_ = Capabilities{};  // nothing to ask: posting fails below
    if (capabilities_.has_value()) return post({title, body, sound, subject});
    waiting_.push_back({title, body, sound, subject});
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
        if (!w->isError())
            capabilities_ = Capabilities{capabilities.contains(QStringLiteral("body-markup")),
                                         capabilities.contains(QStringLiteral("sound"))};
        asking_ = false;
        std::deque<Waiting> waiting;
        waiting.swap(waiting_);
        for (const Waiting& n : waiting) post(n);
    });
}

void DBusNotifier::post(const Waiting& n) {
    const Capabilities can = capabilities_.value_or(Capabilities{});
    QVariantMap hints;
    // The server finds the application's name, icon and notification settings by its desktop entry.
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral(VEK_APP_ID));
    hints.insert(QStringLiteral("category"),
                 n.subject.problem ? QStringLiteral("transfer.error") : QStringLiteral("transfer.complete"));
    if (n.sound)
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("dialog-warning"));
    else
        hints.insert(QStringLiteral("suppress-sound"), true);
    // The default action is what a click on the notification does; the label is for servers that
    // show it as a button.
    QStringList actions{kDefaultAction, qL("Mở")};
    if (!n.subject.folder.isEmpty()) actions << kOpenFolderAction << qL("Mở thư mục");

    QDBusMessage call = serverCall(QStringLiteral("Notify"));
    call << QStringLiteral(VEK_APP_NAME)                                   // app_name
         << 0u                                                             // replaces_id: 0 asks for a new one
         << QStringLiteral(VEK_APP_ID)                                     // app_icon: the icon theme's name
         << n.title << (can.bodyMarkup ? n.body.toHtmlEscaped() : n.body)  //
         << actions << hints << -1;                                        // expire_timeout: the server's default
    // The server plays the sound it was asked for only when it can play sounds at all.
    const bool playHere = n.sound && !can.sound;
    QDBusPendingCall pending = bus_.asyncCall(call);
    // Without a bus the call fails at once, and a watcher on it would never report: answer later
    // all the same, so a caller sees the same order of events either way.
    if (!bus_.isConnected() || pending.isFinished()) {
        const bool posted = bus_.isConnected() && !pending.isError();
        QMetaObject::invokeMethod(
            this, [this, playHere, posted, n] { finish(posted, posted ? playHere : n.sound); }, Qt::QueuedConnection);
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(pending, this);
    // The watcher lives in this object's thread, so the fallback sound is played on the main thread.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, playHere, n](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        const bool posted = !w->isError();
        if (posted && !reply.arguments().isEmpty()) shown_.insert(reply.arguments().constFirst().toUInt(), n.subject);
        finish(posted, posted ? playHere : n.sound);
    });
}

void DBusNotifier::finish(bool posted, bool playSound) {
    if (playSound && fallbackSound_) fallbackSound_();
    Q_EMIT sendFinished(posted);
}

void DBusNotifier::onActionInvoked(uint id, const QString& actionKey) {
    // Signals from the server are seen by every client on the bus: only our own ids count.
    const auto it = shown_.constFind(id);
    if (it == shown_.constEnd()) return;
    if (actionKey == kDefaultAction) Q_EMIT activated(it->job, it->problem);
    if (actionKey == kOpenFolderAction && !it->folder.isEmpty()) Q_EMIT folderRequested(it->folder);
}

void DBusNotifier::onNotificationClosed(uint id, uint /*reason*/) { shown_.remove(id); }

}  // namespace vek
