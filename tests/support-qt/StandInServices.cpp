// SPDX-License-Identifier: GPL-3.0-or-later
#include "support-qt/StandInServices.h"

#include <QDBusMessage>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace vek::test {

namespace {
// Two objects that take the place of desktop services on a test's bus: one accepts notifications,
// the other hands out inhibitor locks. Incoming calls are recorded in `calls` for the test to
// inspect, and the test can send the notification signals itself. A lock is the write end of a
// pipe whose read end stays here, which shows when the client lets go.
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kNotificationsInterface = QStringLiteral("org.freedesktop.Notifications");
}  // namespace

StandInNotifications::StandInNotifications(QDBusConnection bus, QStringList capabilities)
    : bus_(std::move(bus)), capabilities_(std::move(capabilities)) {}

bool StandInNotifications::registerOnBus() {
    // The object is registered before the name, so a client that sees the name appear finds the
    // object already there. If the first step fails, the name is not requested.
    return bus_.registerObject(kNotificationsPath, this, QDBusConnection::ExportAllSlots) &&
           bus_.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

QStringList StandInNotifications::GetCapabilities() { return capabilities_; }

uint StandInNotifications::Notify(const QString& appName, uint replacesId, const QString& appIcon,
                                  const QString& summary, const QString& body, const QStringList& actions,
                                  const QVariantMap& hints, int expireTimeout) {
    // The record keeps the same id that the caller receives, so a test can pass it to the emit
    // functions. A replacesId is only recorded; the reply still carries a new id.
    calls.push_back({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, next_});
    return next_++;
}

void StandInNotifications::emitActionInvoked(uint id, const QString& actionKey) {
    bus_.send(QDBusMessage::createSignal(kNotificationsPath, kNotificationsInterface, QStringLiteral("ActionInvoked"))
              << id << actionKey);
}

void StandInNotifications::emitNotificationClosed(uint id, uint reason) {
    bus_.send(
        QDBusMessage::createSignal(kNotificationsPath, kNotificationsInterface, QStringLiteral("NotificationClosed"))
        << id << reason);
}

StandInLogind::StandInLogind(QDBusConnection bus) : bus_(std::move(bus)) {}

StandInLogind::~StandInLogind() {
    for (const Call& call : calls) ::close(call.readEnd);
}

bool StandInLogind::registerOnBus() {
    return bus_.registerObject(QStringLiteral("/org/freedesktop/login1"), this, QDBusConnection::ExportAllSlots) &&
           bus_.registerService(QStringLiteral("org.freedesktop.login1"));
}

QDBusUnixFileDescriptor StandInLogind::Inhibit(const QString& what, const QString& who, const QString& why,
                                               const QString& mode) {
    int ends[2];
    // O_CLOEXEC keeps child processes from inheriting the write end across exec and holding the
    // lock open. On failure nothing is recorded and the reply holds no valid descriptor.
    if (::pipe2(ends, O_CLOEXEC) != 0) return {};
    calls.push_back({what, who, why, mode, ends[0]});
    // The local write end is closed next; if it stayed open in this process, released() would
    // never turn true.
    QDBusUnixFileDescriptor lock(ends[1]);  // a copy of its own goes into the reply
    ::close(ends[1]);
    return lock;
}

bool StandInLogind::released(const Call& call) const {
    pollfd p{call.readEnd, POLLIN, 0};
    // Timeout 0 makes this a look at the present state, not a wait. While any copy of the write
    // end is open, poll reports no hang-up; closing the last one sets POLLHUP.
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

}  // namespace vek::test
