// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/LogindSleepGuard.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "app/AppInfo.h"

namespace vek {

LogindSleepGuard::LogindSleepGuard(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

void LogindSleepGuard::hold(const QString& reason) {
    release();
    wanted_ = true;
    const quint64 request = ++request_;
    if (!bus_.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    // "idle" too: a desktop that suspends after some idle time would otherwise do so during a long
    // copy that nobody watches.
    call << QStringLiteral("sleep:idle") << QStringLiteral(VEK_APP_NAME) << reason << QStringLiteral("block");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, request](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        // No logind, or it refused: the run goes on without a lock.
        if (reply.isError()) return;
        QDBusUnixFileDescriptor lock = reply.value();
        // Taken out of the reply, so that closing ours ends the lock: no copy stays behind in a
        // message that lives on.
        QDBusUnixFileDescriptor owned;
        owned.giveFileDescriptor(lock.takeFileDescriptor());
        if (request == request_ && wanted_) lock_ = owned;
        // Otherwise the run has ended already (or another began): `owned` closes the lock here.
    });
}

void LogindSleepGuard::release() {
    wanted_ = false;
    lock_ = QDBusUnixFileDescriptor();
}

}  // namespace vek
