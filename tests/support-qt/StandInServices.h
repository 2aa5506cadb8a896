// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace vek::test {

// Stands in for the desktop's notification server on a test bus: keeps each Notify call as it
// arrived and answers with increasing ids; the test sends the server's signals itself.
class StandInNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        QString appName;
        uint replacesId;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout;
        uint id;  // what the server answered
    };

    StandInNotifications(QDBusConnection bus, QStringList capabilities);
    // Takes the service name and the object path; false when the bus refused.
    bool registerOnBus();

    // What a real server emits when the user clicks a notification, and when it goes away.
    void emitActionInvoked(uint id, const QString& actionKey);
    void emitNotificationClosed(uint id, uint reason);

    std::vector<Call> calls;

public Q_SLOTS:
    QStringList GetCapabilities();
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);

private:
    QDBusConnection bus_;
    QStringList capabilities_;
    uint next_ = 41;
};

// Stands in for logind's manager on a test bus. Inhibit answers with the write end of a pipe and
// keeps the read end: the lock is released when every copy of the write end is closed, which
// reads as end of file on the read end.
class StandInLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    struct Call {
        QString what, who, why, mode;
        int readEnd;  // owned by this object
    };

    explicit StandInLogind(QDBusConnection bus);
    ~StandInLogind() override;
    bool registerOnBus();

    // Whether the lock of this call has been let go by everyone who held it.
    bool released(const Call& call) const;

    std::vector<Call> calls;

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode);

private:
    QDBusConnection bus_;
};

}  // namespace vek::test
