// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace vek {

// One running copy per user. The instance holds a lock file beside its socket in the user's runtime
// folder and listens on the socket; a later launch asks it to open its window and then ends. The
// lock decides between launches made at the same moment: only its holder may remove a socket left
// by a crash, so a launch never takes away the socket of an instance that is still starting.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Start {
        first,       // this process is the instance: it holds the lock and listens
        forwarded,   // the running instance was asked to open its window; this process should end
        unanswered,  // the lock's holder never answered within the patience given; this process should end
    };
    // What became of a request to open the window.
    enum class Forward {
        nobody,    // nothing listens on the socket
        answered,  // the running instance read the request and closed the connection
        silent,    // something holds the socket but did not read the request in time (a stopped process)
    };

    // `socketName` defaults to one private to the user (a socket in $XDG_RUNTIME_DIR); the lock file
    // is the same name with ".lock" added.
    // `activationToken` is what this launch was given to bring a window forward with (the desktop's
    // XDG_ACTIVATION_TOKEN, or DESKTOP_STARTUP_ID on X11): handed to the running instance, which
    // may use it to raise its window where the compositor only lets a token do that.
    explicit SingleInstance(QString socketName = defaultSocketName(), QObject* parent = nullptr,
                            QString activationToken = launchActivationToken());

    // Takes the lock and listens, or asks the holder of the lock to open its window, retrying for up
    // to `patience` while the holder is still starting to listen (or until its lock goes stale), and
    // waiting as long for a holder that listens to answer.
    Start start(std::chrono::milliseconds patience = std::chrono::seconds(5));

    // True when another instance answered and was asked to open its window; this one should end.
    // The instance answers from its event loop, so it must run in another thread or process.
    bool forwardToRunningInstance();
    Forward forward(std::chrono::milliseconds patience);
    // Starts listening; false when the socket cannot be made (the app then simply runs alone).
    bool listen();
    // Stops listening and gives up the lock, so that a new launch starts at once even while this
    // process still has work to end (a quit that waits for a run's engine).
    void stop();
    // The process that holds the lock, when another one does (after start() returned unanswered).
    std::optional<qint64> lockHolder() const;

    static QString defaultSocketName();
    // The token the desktop gave this launch, from the environment; empty for none.
    static QString launchActivationToken();
    // A token as it may be passed on: printable ASCII, at most a few hundred characters; empty when
    // `token` is not such.
    static QString acceptableToken(const QString& token);

    // A request of the command line (one line of JSON, see RemoteCommands) and the way to answer it:
    // `line` writes one line of the answer, `done` closes the connection. Both do nothing once the
    // asking process has gone.
    class Answer {
    public:
        explicit Answer(QLocalSocket* peer);
        void line(const QByteArray& text) const;
        void done() const;
        bool open() const;

    private:
        QPointer<QLocalSocket> peer_;
    };
    using Handler = std::function<void(const QByteArray& request, const Answer& answer)>;
    // What answers the requests that are not the plain "open" of a later launch; without one they are
    // closed unanswered.
    void setHandler(Handler handler) { handler_ = std::move(handler); }

    // What became of a request of the command line.
    enum class Asked {
        nobody,    // no instance listens
        answered,  // the instance answered and closed the connection
        silent,    // the instance did not answer in time
    };
    // Sends `request` (one line, without its end) to the running instance and hands each line of
    // its answer to `line`, until the instance closes the connection. The first line must come
    // within `patience`; the later ones may take as long as the work they wait for.
    Asked ask(const QByteArray& request, const std::function<void(const QByteArray&)>& line,
              std::chrono::milliseconds patience = std::chrono::seconds(5));

Q_SIGNALS:
    // A later launch asked this instance to show its window, with the token it was given (empty for
    // none).
    void reopenRequested(const QString& activationToken);

private:
    QString socketName_;
    QString activationToken_;
    QLockFile lock_;
    QLocalServer server_;
    Handler handler_;
};

}  // namespace vek
