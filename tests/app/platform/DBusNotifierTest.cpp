// Notifications against a real notification server (dunst) on a private session bus, under a
// virtual X display, and the fallback sound on a bus where no server answers.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>

#include "app/platform/DBusNotifier.h"
#include "support-qt/WaitUntil.h"
#include "support/TempDir.h"

namespace {

using vek::DBusNotifier;
using vek::test::TempDir;
using vek::test::waitUntil;

const QString kServer = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

QString missingTool(std::initializer_list<const char*> tools) {
    for (const char* tool : tools)
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) return QString::fromLatin1(tool);
    return {};
}

// Reads the first line a child writes to its standard output.
QString firstLine(QProcess& process) {
    QByteArray out;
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
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(10000);
    }
}

// A session bus of the test's own, with no services that start on demand, so nothing but what the
// test starts can answer for the notification server.
class PrivateBus {
public:
    bool start() {
        const std::string config = (dir_ / "bus.conf").string();
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:dir="
                              << dir_.path().string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + QString::fromStdString(config),
                                                      QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        address_ = firstLine(daemon_);
        if (address_.isEmpty()) return false;
        bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, name_));
        return bus_->isConnected();
    }
    ~PrivateBus() {
        bus_.reset();
        QDBusConnection::disconnectFromBus(name_);
        stop(daemon_);
    }
    const QString& address() const { return address_; }
    QDBusConnection& bus() { return *bus_; }

private:
    TempDir dir_;
    QProcess daemon_;
    QString address_;
    QString name_ = QStringLiteral("vek-test-bus-%1").arg(reinterpret_cast<quintptr>(this));
    std::unique_ptr<QDBusConnection> bus_;
};

// dunst on the private bus, drawing on a virtual X display.
class NotificationServer {
public:
    QString start(const PrivateBus& bus) {
        xvfb_.start(
            QStringLiteral("Xvfb"),
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
             QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("800x600x24")});
        const QString display = firstLine(xvfb_);
        if (display.isEmpty())
            return QStringLiteral("Xvfb did not start: ") + QString::fromLocal8Bit(xvfb_.readAllStandardError());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + display);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"),
                   QString::fromStdString(config_.path().string()));  // defaults only
        dunst_.setProcessEnvironment(env);
        dunst_.start(QStringLiteral("dunst"), {});
        return {};
    }
    ~NotificationServer() {
        stop(dunst_);
        stop(xvfb_);
    }
    QString log() { return QString::fromLocal8Bit(dunst_.readAllStandardError()); }

private:
    TempDir config_;
    QProcess xvfb_;
    QProcess dunst_;
};

struct Shown {
    QString summary;
    QString body;
    QString appName;
    qint64 id;
};

// What dunst has kept in its history, newest first.
std::vector<Shown> history(QDBusConnection& bus) {
    QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(
        kServer, kPath, QStringLiteral("org.dunstproject.cmd0"), QStringLiteral("NotificationListHistory")));
    std::vector<Shown> shown;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return shown;
    QList<QVariantMap> entries;
    reply.arguments().front().value<QDBusArgument>() >> entries;
    for (const QVariantMap& e : entries)
        shown.push_back({e.value(QStringLiteral("summary")).toString(), e.value(QStringLiteral("body")).toString(),
                         e.value(QStringLiteral("appname")).toString(), e.value(QStringLiteral("id")).toLongLong()});
    return shown;
}

TEST(DBusNotifier, TitleAndBodyReachTheServerExactly) {
    if (QString tool = missingTool({"dbus-daemon", "Xvfb", "dunst"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " is not installed (scripts/deps installs it)";
    PrivateBus bus;
    ASSERT_TRUE(bus.start()) << "private session bus did not start";
    NotificationServer server;
    const QString error = server.start(bus);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_TRUE(waitUntil([&] { return bus.bus().interface()->isServiceRegistered(kServer).value(); }))
        << "dunst did not take the notification service: " << server.log().toStdString();

    int sounds = 0;
    DBusNotifier notifier(bus.bus(), [&] { ++sounds; });
    int posted = 0, failed = 0;
    QObject::connect(&notifier, &DBusNotifier::sendFinished, [&](bool ok) { ++(ok ? posted : failed); });

    const QString title = QStringLiteral("Đã sao lưu Ảnh & Video “gia đình”");
    const QString body = QStringLiteral(
        "New or changed files: 2 (1.5 kB), removed 1 file that is no longer in the original, 1 file with errors");
    const QString failTitle = QStringLiteral("Chưa sao lưu được Ảnh & Video “gia đình”");
    const QString failBody = QStringLiteral("Chưa thấy nơi lưu Ổ ngoài. Nếu là ổ ngoài, hãy cắm ổ vào.");
    // dunst renders markup in bodies: a file name with "&" and "<" must reach it escaped, or it would
    // fail to parse and show mangled.
    const QString fileBody = QStringLiteral("0 file mới hoặc đã đổi (0 byte), 1 file lỗi: Ảnh & <Video>/a.mp4");
    notifier.send(title, body, false);
    notifier.send(failTitle, failBody, true);
    notifier.send(title, fileBody, false);
    ASSERT_TRUE(waitUntil([&] { return posted + failed == 3; }));
    EXPECT_EQ(posted, 3);
    EXPECT_EQ(sounds, 0) << "a notification that was shown needs no fallback sound";

    // Closing them moves them into dunst's history, where they can be read back as received.
    bus.bus().call(QDBusMessage::createMethodCall(kServer, kPath, QStringLiteral("org.dunstproject.cmd0"),
                                                  QStringLiteral("NotificationCloseAll")));
    std::vector<Shown> shown;
    ASSERT_TRUE(waitUntil([&] {
        shown = history(bus.bus());
        return shown.size() >= 3;
    })) << "history holds "
        << shown.size() << " notifications";
    ASSERT_EQ(shown.size(), 3u) << "each call is a notification of its own";
    std::sort(shown.begin(), shown.end(), [](const Shown& a, const Shown& b) { return a.id < b.id; });
    EXPECT_EQ(shown[0].summary, title);
    EXPECT_EQ(shown[0].body, body);
    EXPECT_EQ(shown[1].summary, failTitle);
    EXPECT_EQ(shown[1].body, failBody);
    EXPECT_EQ(shown[2].body,
              QStringLiteral("0 file mới hoặc đã đổi (0 byte), 1 file lỗi: Ảnh &amp; &lt;Video&gt;/a.mp4"));
    EXPECT_NE(shown[0].id, shown[1].id);
    EXPECT_EQ(shown[0].appName, QStringLiteral("VekBackup"));
}

TEST(DBusNotifier, FallbackSoundOnlyWhenPostingFailsAndSoundWasAskedFor) {
    if (QString tool = missingTool({"dbus-daemon"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " is not installed (scripts/deps installs it)";
    PrivateBus bus;  // no notification server on it
    ASSERT_TRUE(bus.start()) << "private session bus did not start";
    const QString nowhere = QStringLiteral("vek-test-no-bus");
    QDBusConnection noBus = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/vek-bus"), nowhere);

    struct Case {
        const char* name;
        QDBusConnection* connection;
        bool sound;
        int sounds;
    };
    const Case cases[] = {
        {"no server, sound on", &bus.bus(), true, 1},
        {"no server, sound off", &bus.bus(), false, 0},
        {"no bus at all, sound on", &noBus, true, 1},
        {"no bus at all, sound off", &noBus, false, 0},
    };
    for (const Case& c : cases) {
        int sounds = 0;
        std::optional<bool> result;
        DBusNotifier notifier(*c.connection, [&] { ++sounds; });
        QObject::connect(&notifier, &DBusNotifier::sendFinished, [&](bool ok) { result = ok; });
        notifier.send(QStringLiteral("Chưa sao lưu được A"), QStringLiteral("Đã dừng giữa chừng"), c.sound);
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); })) << c.name;
        EXPECT_FALSE(*result) << c.name;
        EXPECT_EQ(sounds, c.sounds) << c.name;
    }
    QDBusConnection::disconnectFromBus(nowhere);
}

}  // namespace
