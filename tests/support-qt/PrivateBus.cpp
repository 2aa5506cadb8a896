// SPDX-License-Identifier: GPL-3.0-or-later
#include "support-qt/PrivateBus.h"

#include <QStandardPaths>

#include <fstream>

#include "support-qt/WaitUntil.h"

namespace vek::test {

// Helpers for running child processes, and a D-Bus daemon built on them. start() writes a
// configuration, launches the daemon and takes its address from the first output line; connections
// made afterwards use that address, so connectAgain() is of use only once start() has succeeded.
// The destructor gives up the connections before it ends the daemon.
QString missingTool(std::initializer_list<const char*> tools) {
    for (const char* tool : tools)
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) return QString::fromLatin1(tool);
    return {};
}

QString firstLine(QProcess& process) {
    QByteArray out;
    // Output is gathered across reads because a line may arrive in pieces. A child that exits ends
    // the wait without a newline, and whatever it wrote is returned.
    waitUntil([&] {
        process.waitForReadyRead(100);
        out += process.readAllStandardOutput();
        return out.contains('\n') || process.state() == QProcess::NotRunning;
    });
    return QString::fromUtf8(out.left(out.indexOf('\n'))).trimmed();
}

void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    // Up to ten seconds are allowed for a voluntary exit, then as long again after the kill.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(10000);
    }
}

bool PrivateBus::start() {
    const std::string config = (dir_ / "bus.conf").string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the daemon reads it.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << dir_.path().string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    // --nofork keeps the daemon as this very child, so stop() reaches it; the address goes to
    // descriptor 1, which firstLine() reads.
    daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + QString::fromStdString(config),
                                                  QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    address_ = firstLine(daemon_);
    if (address_.isEmpty()) return false;
    bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, name_));
    return bus_->isConnected();
}

QDBusConnection PrivateBus::connectAgain(const QString& name) {
    others_.push_back(name);
    return QDBusConnection::connectToBus(address_, name);
}

PrivateBus::~PrivateBus() {
    // Qt closes a named connection only when no QDBusConnection object refers to it any more, so
    // the own handle goes first.
    bus_.reset();
    QDBusConnection::disconnectFromBus(name_);
    for (const QString& other : others_) QDBusConnection::disconnectFromBus(other);
    stop(daemon_);
}

}  // namespace vek::test
