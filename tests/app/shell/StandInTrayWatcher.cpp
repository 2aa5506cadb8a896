// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for a desktop panel's tray host on the session bus: it owns the watcher's name, says a
// host is registered, and prints one line per item that registers, so a test can see the app asking
// to be shown. Prints "ready" once it owns the name. With --host-later it starts without a host, as
// a panel's watcher may, prints "asked for a host" when asked whether it has one, and registers the
// host when a line arrives on its standard input.
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QSocketNotifier>
#include <QStringList>

#include <unistd.h>

#include <cstdio>

namespace {

class Watcher : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    Watcher(QObject* parent, bool host) : QDBusAbstractAdaptor(parent), host_(host) {}

    QStringList items() const { return items_; }
    bool hostRegistered() const {
        if (!host_) {
            std::printf("asked for a host\n");
            std::fflush(stdout);
        }
        return host_;
    }
    void registerHost() {
        host_ = true;
        Q_EMIT StatusNotifierHostRegistered();
    }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        // An item may give its object path instead of its bus name; the sender names it then.
        const QString item = service.startsWith(QLatin1Char('/')) ? message.service() + service : service;
        items_.append(item);
        std::printf("registered %s\n", qPrintable(item));
        std::fflush(stdout);
        Q_EMIT StatusNotifierItemRegistered(item);
    }
    void RegisterStatusNotifierHost(const QString&) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    bool host_;
    QStringList items_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QObject root;
    const bool hostLater = argc > 1 && QByteArray(argv[1]) == "--host-later";
    auto* watcher = new Watcher(&root, !hostLater);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    input.setEnabled(hostLater);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) input.setEnabled(false);
        if (hostLater) watcher->registerHost();
    });
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &root) ||
        !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        std::fprintf(stderr, "cannot own the watcher's name: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "StandInTrayWatcher.moc"
