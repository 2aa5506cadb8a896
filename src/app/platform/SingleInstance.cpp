// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/SingleInstance.h"

#include <unistd.h>

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

#include <thread>

namespace vek {

namespace {
constexpr char kOpenRequest[] = "open\n";
constexpr int kConnectTimeoutMs = 1000;
constexpr std::chrono::milliseconds kRetryPause{100};
}  // namespace

SingleInstance::SingleInstance(QString socketName, QObject* parent)
    : QObject(parent), socketName_(std::move(socketName)), lock_(socketName_ + QStringLiteral(".lock")) {
    // A lock is stale only when the process that took it is gone: the instance holds it for days,
    // and an age limit (Qt's default is 30 s) would let a second launch take it from a live one.
    lock_.setStaleLockTime(std::chrono::milliseconds::zero());
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_.nextPendingConnection()) {
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (peer->readAll().startsWith("open")) Q_EMIT reopenRequested();
                peer->disconnectFromServer();
            });
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        }
    });
}

QString SingleInstance::defaultSocketName() {
    // The runtime folder belongs to the user alone (mode 0700), so no other user can answer for us.
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) runtime = QDir::tempPath();
    return QDir(runtime).filePath(QStringLiteral("vekbackup-%1.socket").arg(::getuid()));
}

SingleInstance::Start SingleInstance::start(std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (lock_.tryLock(0)) {
            listen();
            return Start::first;
        }
        if (lock_.error() != QLockFile::LockFailedError) {
            // No lock can be made here (a read-only or missing runtime folder): run as before
            // there was one, with the socket alone deciding.
            if (forwardToRunningInstance()) return Start::forwarded;
            listen();
            return Start::first;
        }
        if (forwardToRunningInstance()) return Start::forwarded;
        if (std::chrono::steady_clock::now() >= deadline) return Start::unanswered;
        std::this_thread::sleep_for(kRetryPause);
    }
}

bool SingleInstance::forwardToRunningInstance() {
    QLocalSocket socket;
    socket.connectToServer(socketName_);
    if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
    socket.write(kOpenRequest);
    socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.waitForDisconnected(kConnectTimeoutMs);
    return true;
}

bool SingleInstance::listen() {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (server_.listen(socketName_)) return true;
    // A socket left by an instance that crashed: nobody answered forwardToRunningInstance().
    QLocalServer::removeServer(socketName_);
    return server_.listen(socketName_);
}

}  // namespace vek
