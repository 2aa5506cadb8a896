// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

#include "app/model/SleepGuard.h"

namespace vek {

// Holds a logind inhibitor lock (org.freedesktop.login1.Manager.Inhibit, "sleep:idle", mode "block")
// on the given bus, the system bus in the application. logind keeps the lock while any copy of the
// file descriptor it returns is open; release() closes ours. Asking is asynchronous: a lock that
// arrives after release() is closed on arrival. Without logind on the bus (a container, another
// init system) the call fails and nothing is held, silently.
class LogindSleepGuard : public QObject, public SleepGuard {
    Q_OBJECT

public:
    explicit LogindSleepGuard(QDBusConnection bus, QObject* parent = nullptr);

    void hold(const QString& reason) override;
    void release() override;

    // Whether a lock is held now (it is from logind's answer to the end of the run).
    bool isHeld() const { return lock_.isValid(); }

private:
    QDBusConnection bus_;
    QDBusUnixFileDescriptor lock_;
    // Counts hold() calls, so that an answer to an earlier one is recognised as stale.
    quint64 request_ = 0;
    bool wanted_ = false;
};

}  // namespace vek
