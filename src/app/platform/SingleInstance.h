#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace vek {

// One running copy per user. The first instance listens on a local socket in the user's runtime
// folder; a later launch asks it to open its window and then ends.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // `socketName` defaults to one private to the user (a socket in $XDG_RUNTIME_DIR).
    explicit SingleInstance(QString socketName = defaultSocketName(), QObject* parent = nullptr);

    // True when another instance answered and was asked to open its window; this one should end.
    bool forwardToRunningInstance();
    // Starts listening; false when the socket cannot be made (the app then simply runs alone).
    bool listen();

    static QString defaultSocketName();

Q_SIGNALS:
    // A later launch asked this instance to show its window.
    void reopenRequested();

private:
    QString socketName_;
    QLocalServer server_;
};

}  // namespace vek
