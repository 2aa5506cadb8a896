// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/SingleInstance.h"

#include <sys/socket.h>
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

// The socket is made private to its owner, but one in a shared folder (no runtime folder, /tmp
// instead) could be reached by another user before its mode is set: only our own user is heard.
bool fromThisUser(QLocalSocket* peer) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(static_cast<int>(peer->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == ::getuid();
}

// A request is one line; a longer one is no request of ours.
constexpr qint64 kLongestRequest = 64 * 1024;
}  // namespace

SingleInstance::Answer::Answer(QLocalSocket* peer) : peer_(peer) {}

void SingleInstance::Answer::line(const QByteArray& text) const {
    if (!peer_) return;
    peer_->write(text + '\n');
    peer_->flush();
}

void SingleInstance::Answer::done() const {
    if (peer_) peer_->disconnectFromServer();
}

bool SingleInstance::Answer::open() const { return peer_ && peer_->state() == QLocalSocket::ConnectedState; }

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
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            if (!fromThisUser(peer)) {
                peer->abort();
                peer->deleteLater();
                continue;
            }
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (peer->property("vekAsked").toBool()) return;  // one request a connection
                if (!peer->canReadLine() && peer->bytesAvailable() < kLongestRequest) {
                    // A launch of an earlier release writes "open" and waits for the connection to close.
                    if (peer->peek(4) != "open") return;
                }
                peer->setProperty("vekAsked", true);
                const QByteArray request = peer->readLine(kLongestRequest).trimmed();
                // "open", or "open <token>" from a launch that the desktop gave a token to raise with.
                if (request == "open" || request.startsWith("open ")) {
                    Q_EMIT reopenRequested(request.size() > 5 ? acceptableToken(QString::fromLatin1(request.mid(5)))
                                                              : QString());
                    peer->disconnectFromServer();
                } else if (handler_) {
                    handler_(request, Answer(peer));
                } else {
                    peer->disconnectFromServer();
                }
            });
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

SingleInstance::Asked SingleInstance::ask(const QByteArray& request, const std::function<void(const QByteArray&)>& line,
                                          std::chrono::milliseconds patience) {
    QLocalSocket socket;
    socket.connectToServer(socketName_);
    if (!socket.waitForConnected(asTimeout(std::min(patience, kConnectTimeout)))) return Asked::nobody;
    socket.write(request + '\n');
    if (!socket.waitForBytesWritten(asTimeout(patience))) return Asked::silent;
    bool first = true;
    for (;;) {
        while (socket.canReadLine()) {
            first = false;
            line(socket.readLine().chopped(1));
        }
        if (socket.state() != QLocalSocket::ConnectedState) break;
        if (!socket.waitForReadyRead(first ? asTimeout(patience) : -1)) {
            if (socket.state() == QLocalSocket::ConnectedState) return Asked::silent;
        }
    }
    if (const QByteArray rest = socket.readAll(); !rest.isEmpty()) line(rest);
    return Asked::answered;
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
