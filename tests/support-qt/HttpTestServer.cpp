// SPDX-License-Identifier: GPL-3.0-or-later
#include "support-qt/HttpTestServer.h"

#include <QTcpSocket>

#include "support/TempDir.h"

namespace vek::test {

// Answers HTTP requests with files below root_, or as answers_ prescribes for a path. Everything
// runs in slots on the thread that owns server_, so that thread's event loop must run for a
// request to be answered. Each new connection is wired to answer(), which may be called several
// times while a request arrives but replies once, then closes. Port 0 lets the system choose a
// free port, which url() then uses.
HttpTestServer::HttpTestServer(std::filesystem::path root) : root_(std::move(root)) {
    if (!server_.listen(QHostAddress::LocalHost, 0)) qFatal("the test HTTP server cannot listen");
    port_ = server_.serverPort();
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            // close() finds open connections as children of server_.
            socket->setParent(&server_);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

HttpTestServer::~HttpTestServer() { close(); }

QString HttpTestServer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
}

int HttpTestServer::requests(const QString& path) const {
    auto it = requests_.find(path);
    return it == requests_.end() ? 0 : it->second;
}

void HttpTestServer::close() {
    server_.close();
    // abort() drops the connection without sending what is still queued. Sockets are deleted
    // through deleteLater, so this list stays valid during the loop.
    for (QTcpSocket* socket : server_.findChildren<QTcpSocket*>()) socket->abort();
}

void HttpTestServer::answer(QTcpSocket* socket) {
    // The request is complete once its header block has arrived (a GET has no body).
    const QByteArray head = socket->peek(socket->bytesAvailable());
    // peek() left the bytes in the buffer, so a request arriving in pieces is seen whole on a
    // later call. The property stops further data from triggering a second reply.
    if (!head.contains("\r\n\r\n") || socket->property("answered").toBool()) return;
    socket->readAll();
    socket->setProperty("answered", true);

    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    QString path = requestLine.size() >= 2 ? QString::fromUtf8(requestLine[1]) : QString();
    // Without a '?' indexOf gives -1 and left(-1) keeps the whole text; "/a?x=1" becomes "/a".
    path = path.left(path.indexOf(QLatin1Char('?')));
    // Counted before the answer is chosen, so silent and 404 requests count too.
    ++requests_[path];

    auto it = answers_.find(path);
    Answer answer = it == answers_.end() ? Answer::serve : it->second;
    if (answer == Answer::silent) return;

    // relative_path() drops the leading slash; joining an absolute path would replace root_
    // altogether.
    const std::filesystem::path file = root_ / std::filesystem::path(path.toStdString()).relative_path();
    if (answer == Answer::serve && (path.contains(QLatin1String("..")) || !std::filesystem::is_regular_file(file)))
        answer = Answer::notFound;

    QByteArray status = "200 OK";
    QByteArray body;
    if (answer == Answer::serve) {
        body = QByteArray::fromStdString(readFile(file));
    } else {
        status = "404 Not Found";
        body = "not here\n";
    }
    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    // Closes only after the queued reply has been written.
    socket->disconnectFromHost();
}

}  // namespace vek::test
