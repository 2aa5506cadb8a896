// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>

#include <initializer_list>
#include <memory>

#include "support/TempDir.h"

namespace vek::test {

// The first tool of the list that is not installed, or empty when all are.
QString missingTool(std::initializer_list<const char*> tools);
// Reads the first line a child writes to its standard output.
QString firstLine(QProcess& process);
// Ends a child: asks, then insists.
void stop(QProcess& process);

// A D-Bus daemon of the test's own, with no services that start on demand, so nothing but what the
// test starts can answer on it; it stands for the session bus or the system bus alike.
class PrivateBus {
public:
    PrivateBus() = default;
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    ~PrivateBus();

    bool start();
    const QString& address() const { return address_; }
    QDBusConnection& bus() { return *bus_; }
    // Another client connection to the same bus, as a second process would have; closed with the bus.
    QDBusConnection connectAgain(const QString& name);

private:
    TempDir dir_;
    QProcess daemon_;
    QString address_;
    QString name_ = QStringLiteral("vek-test-bus-%1").arg(reinterpret_cast<quintptr>(this));
    std::unique_ptr<QDBusConnection> bus_;
    QStringList others_;
};

}  // namespace vek::test
