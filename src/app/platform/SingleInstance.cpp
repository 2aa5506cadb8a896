// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/SingleInstance.h"

#include <unistd.h>

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

#include <algorithm>
#include <cstdint>
#include <thread>

namespace vek {

namespace {
constexpr char kOpenRequest[] = "open\n";
constexpr std::chrono::milliseconds kConnectTimeout{1000};
constexpr std::chrono::milliseconds kRetryPause{100};

int asTimeout(std::chrono::milliseconds time) { return static_cast<int>(std::max<std::int64_t>(time.count(), 1)); }
}  // namespace

SingleInstance::SingleInstance(QString socketName, QObject* parent, QString activationToken)
    : QObject(parent),
      socketName_(std::move(socketName)),
      activationToken_(acceptableToken(activationToken)),
      lock_(socketName_ + QStringLiteral(".lock")) {
    // A lock is stale only when the process that took it is gone: the instance holds it for days,
    // and an age limit (Qt's default is 30 s) would let a second launch take it from a live one.
    lock_.setStaleLockTime(std::chrono::milliseconds::zero());
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_.nextPendingConnection()) {
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                // "open", or "open <token>", on one line.
                const QByteArray request = peer->readAll();
                if (request.startsWith("open")) {
                    const QByteArray line = request.left(request.indexOf('\n'));
                    const QString token = line.size() > 5 && line[4] == ' '
                                              ? acceptableToken(QString::fromLatin1(line.mid(5)))
                                              : QString();
                    Q_EMIT reopenRequested(token);
                }
                peer->disconnectFromServer();
            });
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        }
    });
}

QString SingleInstance::launchActivationToken() {
    const QString wayland = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    return wayland.isEmpty() ? qEnvironmentVariable("DESKTOP_STARTUP_ID") : wayland;
}

QString SingleInstance::acceptableToken(const QString& token) {
    constexpr int kLongest = 512;
    if (token.isEmpty() || token.size() > kLongest) return {};
    for (const QChar c : token)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f) return {};
    return token;
}

QString SingleInstance::defaultSocketName() {
    // The runtime folder belongs to the user alone (mode 0700), so no other user can answer for us.
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) runtime = QDir::tempPath();
    return QDir(runtime).filePath(QStringLiteral("vekbackup-%1.socket").arg(::getuid()));
}

SingleInstance::Start SingleInstance::start(std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    const auto remaining = [deadline] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    for (;;) {
        if (lock_.tryLock(0)) {
            listen();
            return Start::first;
        }
        const bool lockable = lock_.error() == QLockFile::LockFailedError;
        // A process that holds the socket but never reads from it (stopped, or ending with a thread
        // stuck in the kernel) would take the request and do nothing: only an answer counts.
        switch (forward(remaining())) {
            case Forward::answered: return Start::forwarded;
            case Forward::silent: return Start::unanswered;
            case Forward::nobody: break;
        }
        if (!lockable) {
            // No lock can be made here (a read-only or missing runtime folder): run as before
            // there was one, with the socket alone deciding.
            listen();
            return Start::first;
        }
        if (remaining() <= std::chrono::milliseconds::zero()) return Start::unanswered;
        std::this_thread::sleep_for(kRetryPause);
    }
}

bool SingleInstance::forwardToRunningInstance() { return forward(kConnectTimeout) == Forward::answered; }

SingleInstance::Forward SingleInstance::forward(std::chrono::milliseconds patience) {
    QLocalSocket socket;
    socket.connectToServer(socketName_);
    if (!socket.waitForConnected(asTimeout(std::min(patience, kConnectTimeout)))) return Forward::nobody;
    if (activationToken_.isEmpty())
        socket.write(kOpenRequest);
    else
        socket.write("open " + activationToken_.toLatin1() + '\n');
    // The request sits in the socket's buffer even when nobody reads it; the instance reading it
    // and closing the connection is its answer.
    if (!socket.waitForBytesWritten(asTimeout(patience))) return Forward::silent;
    if (socket.state() == QLocalSocket::UnconnectedState || socket.waitForDisconnected(asTimeout(patience)))
        return Forward::answered;
    return Forward::silent;
}

bool SingleInstance::listen() {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (server_.listen(socketName_)) return true;
    // A socket left by an instance that crashed: nobody answered forwardToRunningInstance().
    QLocalServer::removeServer(socketName_);
    return server_.listen(socketName_);
}

void SingleInstance::stop() {
    server_.close();  // removes the socket too
    if (lock_.isLocked()) lock_.unlock();
}

std::optional<qint64> SingleInstance::lockHolder() const {
    qint64 pid = 0;
    QString host, app;
    if (lock_.isLocked() || !lock_.getLockInfo(&pid, &host, &app) || pid <= 0) return std::nullopt;
    return pid;
}

}  // namespace vek
