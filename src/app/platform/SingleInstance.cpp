#include "app/platform/SingleInstance.h"

#include <unistd.h>

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace vek {

namespace {
constexpr char kOpenRequest[] = "open\n";
constexpr int kConnectTimeoutMs = 1000;
}  // namespace

SingleInstance::SingleInstance(QString socketName, QObject* parent)
    : QObject(parent), socketName_(std::move(socketName)) {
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
