// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QTcpServer>
#include <filesystem>
#include <map>

namespace vek::test {

// A small HTTP/1.1 server on 127.0.0.1 (any free port) that serves the files of one folder, one
// request per connection. A path can be told to answer 404 or to accept and never answer.
class HttpTestServer {
public:
    enum class Answer { serve, notFound, silent };

    explicit HttpTestServer(std::filesystem::path root);
    ~HttpTestServer();

    quint16 port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    QString url(const QString& path) const;

    void setAnswer(const QString& path, Answer answer) { answers_[path] = answer; }
    // How many requests asked for `path` (query left out).
    int requests(const QString& path) const;

    // Stops listening and drops every connection: the port then refuses connections.
    void close();

private:
    void answer(class QTcpSocket* socket);

    std::filesystem::path root_;
    QTcpServer server_;
    quint16 port_ = 0;
    std::map<QString, Answer> answers_;
    std::map<QString, int> requests_;
};

}  // namespace vek::test
