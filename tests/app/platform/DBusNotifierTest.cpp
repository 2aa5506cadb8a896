// SPDX-License-Identifier: GPL-3.0-or-later
// Notifications against a real notification server (dunst) on a private session bus, under a
// virtual X display, and the fallback sound on a bus where no server answers.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "app/platform/DBusNotifier.h"
#include "support-qt/PrivateBus.h"
#include "support-qt/StandInServices.h"
#include "support-qt/WaitUntil.h"
#include "support/TempDir.h"

namespace {

using vek::DBusNotifier;
using vek::NoticeSubject;
using vek::Uuid;
using vek::test::firstLine;
using vek::test::missingTool;
using vek::test::PrivateBus;
using vek::test::StandInNotifications;
using vek::test::stop;
using vek::test::TempDir;
using vek::test::waitUntil;

// Used both as the bus name whose owner shows that a server is up and as the destination of
// dunst's own control calls further down.
const QString kServer = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// dunst on the private bus, drawing on a virtual X display.
class NotificationServer {
public:
    // Returns an empty string on success and the reason otherwise. Success means that Xvfb is up
    // and dunst has been launched, not that dunst has taken its bus name yet: the caller has to
    // wait for kServer to be registered before sending.
    QString start(const PrivateBus& bus) {
        // With -displayfd 1 Xvfb picks a free display number itself and prints it on its standard
        // output, so no fixed number can collide with a display already in use on the machine.
        xvfb_.start(
            QStringLiteral("Xvfb"),
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
             QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("800x600x24")});
        // The printed number doubles as the sign that Xvfb is ready for clients; dunst must not be
        // started before it.
        const QString display = firstLine(xvfb_);
        if (display.isEmpty())
            return QStringLiteral("Xvfb did not start: ") + QString::fromLocal8Bit(xvfb_.readAllStandardError());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without this, dunst run from a Wayland desktop could draw there instead of on the
        // virtual X display.
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Xvfb prints the bare number, so "99" becomes ":99", the form X clients expect.
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + display);
        // Makes dunst claim the notification name on the private bus. With the inherited address
        // it would meet the desktop's own session bus and the server already there.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"),
                   QString::fromStdString(config_.path().string()));  // defaults only
        dunst_.setProcessEnvironment(env);
        dunst_.start(QStringLiteral("dunst"), {});
        return {};
    }
    ~NotificationServer() {
        // dunst is a client of the X display, so it goes first; the other way round it would lose
        // its display while still running.
        stop(dunst_);
        stop(xvfb_);
    }
    // Reading empties the buffer, so a second call gives just what dunst has written since the
    // first.
    QString log() { return QString::fromLocal8Bit(dunst_.readAllStandardError()); }

private:
    // Declared before the processes, so it is destroyed after them and the folder is there for as
    // long as dunst runs.
    TempDir config_;
    QProcess xvfb_;
    QProcess dunst_;
};

struct Shown {
    QString summary;
    QString body;
    QString appName;
    // Ids grow as the server hands them out, which lets the test put the entries back into the
    // order they were sent.
    qint64 id;
};

// What dunst has kept in its history, newest first.
std::vector<Shown> history(QDBusConnection& bus) {
    // A blocking call on dunst's own interface, not part of the desktop notification standard:
    // another server would answer with an error.
    QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(
        kServer, kPath, QStringLiteral("org.dunstproject.cmd0"), QStringLiteral("NotificationListHistory")));
    std::vector<Shown> shown;
    // An error or an empty reply reads as an empty history, so a caller that polls simply tries
    // again.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return shown;
    QList<QVariantMap> entries;
    // Qt leaves an array of dictionaries as a raw QDBusArgument; streaming it out turns each
    // dictionary into a QVariantMap.
    reply.arguments().front().value<QDBusArgument>() >> entries;
    for (const QVariantMap& e : entries)
        shown.push_back({e.value(QStringLiteral("summary")).toString(), e.value(QStringLiteral("body")).toString(),
                         e.value(QStringLiteral("appname")).toString(), e.value(QStringLiteral("id")).toLongLong()});
    return shown;
}

// The Notify calls on a bus as a bus monitor sees them (dbus-monitor), read from its text form:
// each call's arguments at the top level in order, the action list, and the hints by name as
// "type value".
struct CapturedCall {
    // Kept with their type, as in: string "VekBackup". The two arrays are left out, so the
    // positions are those of the plain arguments: application name, replaced id, icon, and so on.
    std::vector<std::string> args;
    std::vector<std::string> actions;
    std::map<std::string, std::string> hints;
};

class NotifyMonitor {
public:
    // True once the monitor is listening. False if that takes too long or the process ends first,
    // as it does when it cannot reach the bus.
    bool start(const PrivateBus& bus) {
        monitor_.start(
            QStringLiteral("dbus-monitor"),
            {QStringLiteral("--address"), bus.address(),
             QStringLiteral("type='method_call',interface='org.freedesktop.Notifications',member='Notify'")});
        // It announces that it has become a monitor by losing its own name.
        return waitUntil([&] {
                   // Waits up to 50 ms for output on each round of the outer wait, so the pipe is
                   // read while polling.
                   monitor_.waitForReadyRead(50);
                   // Appended rather than replaced: the announcement may arrive split over two
                   // reads, and calls() later parses this same buffer.
                   out_ += monitor_.readAllStandardOutput();
                   // A monitor that has exited ends the wait at once instead of using up the
                   // timeout; the state check after the wait then turns that into false.
                   return out_.contains("member=NameLost") || monitor_.state() == QProcess::NotRunning;
               }) &&
               monitor_.state() == QProcess::Running;
    }
    ~NotifyMonitor() { stop(monitor_); }

    // Parses everything captured so far anew each time, so polling it repeatedly neither loses a
    // call nor counts one twice.
    std::vector<CapturedCall> calls() {
        out_ += monitor_.readAllStandardOutput();
        std::vector<CapturedCall> calls;
        // The piece before the first call holds the monitor's start-up signals; the member check
        // below passes over it.
        const QStringList blocks = QString::fromUtf8(out_).split(QStringLiteral("method call "));
        // Runs across line breaks, since dbus-monitor spreads an entry over several lines. An
        // entry with the name "category" and the variant string "transfer.error" gives the three
        // captures category, string and transfer.error. The quotes around the value are optional
        // because booleans and numbers are printed bare.
        static const QRegularExpression entry(
            QStringLiteral(R"re(dict entry\(\s*string "([^"]*)"\s*variant\s+(\w+) "?([^"\n]*)"?\s*\))re"));
        for (const QString& block : blocks) {
            if (!block.contains(QStringLiteral("member=Notify"))) continue;
            CapturedCall call;
            bool inActions = false;
            int arrays = 0;
            // The first line is the rest of the call's header (sender, destination, member), not
            // an argument.
            for (const QString& line : block.split(QLatin1Char('\n')).mid(1)) {
                // Top-level arguments are indented by exactly three spaces and nested ones by
                // more. The two array branches must come before the general one at the end, or the
                // brackets would be stored as arguments.
                if (line.startsWith(QStringLiteral("   array ["))) {
                    // Notify has two top-level arrays, the actions and then the hints. Counting
                    // them keeps strings inside the second out of the action list.
                    inActions = ++arrays == 1;
                } else if (line.startsWith(QStringLiteral("   ]"))) {
                    inActions = false;
                } else if (inActions && line.trimmed().startsWith(QStringLiteral("string "))) {
                    // Strips the type and quotes: mid(8) drops the seven characters of "string "
                    // and the opening quote, chopped(1) the closing one, leaving for example
                    // default.
                    call.actions.push_back(line.trimmed().mid(8).chopped(1).toStdString());
                } else if (line.startsWith(QStringLiteral("   ")) && !line.startsWith(QStringLiteral("    "))) {
                    // Three spaces but not four: a top-level argument, not something nested in the
                    // hints.
                    call.args.push_back(line.trimmed().toStdString());
                }
            }
            for (auto m = entry.globalMatch(block); m.hasNext();) {
                const auto match = m.next();
                // Type and value are joined by a space, as in "string transfer.error" or "boolean
                // true", so a check on a hint covers its D-Bus type too.
                call.hints[match.captured(1).toStdString()] =
                    QString(match.captured(2) + QLatin1Char(' ') + match.captured(3)).toStdString();
            }
            calls.push_back(call);
        }
        return calls;
    }

private:
    QProcess monitor_;
    QByteArray out_;
};

// The same three notices are checked at two points: as calls on the bus, through the monitor, and
// as dunst received them, through its history.
TEST(DBusNotifier, TitleAndBodyReachTheServerExactly) {
    if (QString tool = missingTool({"dbus-daemon", "dbus-monitor", "Xvfb", "dunst"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " is not installed (scripts/deps installs it)";
    PrivateBus bus;
    ASSERT_TRUE(bus.start()) << "private session bus did not start";
    NotificationServer server;
    const QString error = server.start(bus);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_TRUE(waitUntil([&] { return bus.bus().interface()->isServiceRegistered(kServer).value(); }))
        << "dunst did not take the notification service: " << server.log().toStdString();
    // Started before the first send, because a monitor sees just the traffic that passes while it
    // listens.
    NotifyMonitor monitor;
    ASSERT_TRUE(monitor.start(bus)) << "dbus-monitor did not start";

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
    // One job for all three notices: the checks below expect a separate notification for each, not
    // one replacing the last.
    const Uuid job = Uuid::random();
    notifier.send(title, body, false, {job, false});
    notifier.send(failTitle, failBody, true, {job, true});
    // Marked as a problem but sent without a sound, which shows that the category follows the
    // subject and not the sound: "transfer.error" is expected for it below.
    notifier.send(title, fileBody, false, {job, true});
    // Counts failures too, so a failed send ends the wait and shows up in the next check instead
    // of as a timeout.
    ASSERT_TRUE(waitUntil([&] { return posted + failed == 3; }));
    EXPECT_EQ(posted, 3);
    // dunst plays no sounds (it does not list "sound" among its capabilities): the failure that
    // asked for one is heard through ours, and only that one.
    EXPECT_EQ(sounds, 1);

    // The calls as they went over the bus: the app's icon and desktop entry, a category by outcome,
    // the default action, and the sound named or suppressed.
    std::vector<CapturedCall> calls;
    // dbus-monitor is a process of its own and may print a call after its reply has already
    // reached the notifier, hence the polling.
    ASSERT_TRUE(waitUntil([&] {
        calls = monitor.calls();
        return calls.size() >= 3;
    }));
    ASSERT_EQ(calls.size(), 3u);
    const char* categories[] = {"transfer.complete", "transfer.error", "transfer.error"};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        CapturedCall& c = calls[i];
        // Stops here if the text was not parsed as expected, before args[0] to args[2] are read.
        ASSERT_GE(c.args.size(), 3u);
        EXPECT_EQ(c.args[0], "string \"VekBackup\"");
        // A replaced id of 0 asks the server for a new notification.
        EXPECT_EQ(c.args[1], "uint32 0");
        EXPECT_EQ(c.args[2], "string \"org.vekbackup.VekBackup\"");
        EXPECT_EQ(c.actions, (std::vector<std::string>{"default", "Mở"}));
        // Reading with [] adds a missing key with an empty value, so an absent hint fails the
        // comparison. For the same reason the contains() checks below must not follow a [] on the
        // same key.
        EXPECT_EQ(c.hints["desktop-entry"], "string org.vekbackup.VekBackup");
        EXPECT_EQ(c.hints["category"], std::string("string ") + categories[i]);
    }
    EXPECT_EQ(calls[0].hints["suppress-sound"], "boolean true");
    EXPECT_FALSE(calls[0].hints.contains("sound-name"));
    EXPECT_EQ(calls[1].hints["sound-name"], "string dialog-warning");
    EXPECT_FALSE(calls[1].hints.contains("suppress-sound"));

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
    // The history comes newest first; ascending ids give the order of sending, which the indexes
    // below rely on.
    std::sort(shown.begin(), shown.end(), [](const Shown& a, const Shown& b) { return a.id < b.id; });
    EXPECT_EQ(shown[0].summary, title);
    EXPECT_EQ(shown[0].body, body);
    EXPECT_EQ(shown[1].summary, failTitle);
    EXPECT_EQ(shown[1].body, failBody);
    // The body arrives escaped ("&" as "&amp;", "<" as "&lt;"), while the title, which also has an
    // "&", is expected back unchanged above: markup belongs to bodies alone.
    EXPECT_EQ(shown[2].body,
              QStringLiteral("0 file mới hoặc đã đổi (0 byte), 1 file lỗi: Ảnh &amp; &lt;Video&gt;/a.mp4"));
    EXPECT_NE(shown[0].id, shown[1].id);
    EXPECT_EQ(shown[0].appName, QStringLiteral("VekBackup"));
}

// A server that plays sounds itself gets the sound's name and no second sound from us; one that
// cannot gets ours. Either way a run that went well asks for silence.
TEST(DBusNotifier, SoundIsNamedForServersThatPlayOneAndPlayedHereForOthers) {
    if (QString tool = missingTool({"dbus-daemon"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " is not installed (scripts/deps installs it)";
    struct Case {
        const char* name;
        QStringList capabilities;
        bool sound;
        // How often the notifier's own sound function should run: 1 just where a sound is asked
        // for and the server does not list "sound".
        int soundsHere;
    };
    const Case cases[] = {
        {"server plays sounds, sound asked", {QStringLiteral("actions"), QStringLiteral("sound")}, true, 0},
        {"server plays sounds, silence asked", {QStringLiteral("actions"), QStringLiteral("sound")}, false, 0},
        {"server without sound, sound asked", {QStringLiteral("actions")}, true, 1},
        {"server without sound, silence asked", {QStringLiteral("actions")}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bus for each case, so no server name or capability list carries over from the one
        // before.
        PrivateBus bus;
        ASSERT_TRUE(bus.start());
        StandInNotifications server(bus.connectAgain(QStringLiteral("vek-test-server")), c.capabilities);
        ASSERT_TRUE(server.registerOnBus());
        int sounds = 0;
        std::optional<bool> result;
        DBusNotifier notifier(bus.bus(), [&] { ++sounds; });
        QObject::connect(&notifier, &DBusNotifier::sendFinished, [&](bool ok) { result = ok; });
        // The same flag decides the sound and marks the subject as a problem, so the category
        // expected below can be derived from it as well.
        notifier.send(QStringLiteral("T"), QStringLiteral("B"), c.sound, {Uuid::random(), c.sound});
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
        EXPECT_TRUE(*result);
        EXPECT_EQ(sounds, c.soundsHere);
        ASSERT_EQ(server.calls.size(), 1u);
        const QVariantMap& hints = server.calls[0].hints;
        // A missing hint gives an invalid QVariant, whose text is empty; that is what the silent
        // cases compare with.
        EXPECT_EQ(hints.value(QStringLiteral("sound-name")).toString().toStdString(), c.sound ? "dialog-warning" : "");
        EXPECT_EQ(hints.contains(QStringLiteral("suppress-sound")), !c.sound);
        EXPECT_EQ(hints.value(QStringLiteral("category")).toString().toStdString(),
                  c.sound ? "transfer.error" : "transfer.complete");
    }
}

// A click on a notification reaches the app as its job; clicks on other notifications (another
// app's, or one of ours already closed) and other actions do not.
TEST(DBusNotifier, DefaultActionOpensTheJobOfThatNotification) {
    if (QString tool = missingTool({"dbus-daemon"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " is not installed (scripts/deps installs it)";
    PrivateBus bus;
    ASSERT_TRUE(bus.start());
    StandInNotifications server(bus.connectAgain(QStringLiteral("vek-test-server")), {QStringLiteral("actions")});
    ASSERT_TRUE(server.registerOnBus());
    DBusNotifier notifier(bus.bus(), {});
    int answered = 0;
    std::vector<Uuid> opened;
    QObject::connect(&notifier, &DBusNotifier::sendFinished, [&] { ++answered; });
    QObject::connect(&notifier, &DBusNotifier::activated, [&](const Uuid& job) { opened.push_back(job); });

    const Uuid first = Uuid::random(), second = Uuid::random();
    notifier.send(QStringLiteral("Đã sao lưu A"), QStringLiteral("x"), false, {first, false});
    notifier.send(QStringLiteral("Chưa sao lưu được B"), QStringLiteral("y"), true, {second, true});
    // A notification's id is known to the notifier once the Notify reply is in, so the clicks
    // below must wait for both answers.
    ASSERT_TRUE(waitUntil([&] { return answered == 2; }));
    ASSERT_EQ(server.calls.size(), 2u);
    const uint firstId = server.calls[0].id, secondId = server.calls[1].id;
    // Actions travel as one flat list of key and label in turn: "default" is the key that comes
    // back on a click, "Mở" the text shown.
    EXPECT_EQ(server.calls[1].actions.join(QLatin1Char('|')).toStdString(), "default|Mở");
    EXPECT_EQ(server.calls[1].appIcon.toStdString(), "org.vekbackup.VekBackup");
    EXPECT_EQ(server.calls[1].hints.value(QStringLiteral("desktop-entry")).toString().toStdString(),
              "org.vekbackup.VekBackup");

    server.emitActionInvoked(secondId + 100, QStringLiteral("default"));  // not ours
    // Sent while the first notice is still open, so its action key is the one reason to ignore it.
    server.emitActionInvoked(firstId, QStringLiteral("other"));
    server.emitNotificationClosed(firstId, 2);
    server.emitActionInvoked(firstId, QStringLiteral("default"));  // closed already
    server.emitActionInvoked(secondId, QStringLiteral("default"));
    ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }));
    // Signals from one sender arrive in order: by the time the last one has, the others were seen.
    EXPECT_EQ(opened, std::vector<Uuid>{second});
}

// A notice that names a folder (where a restore put its files) offers to open it, and only its own
// button asks for it.
TEST(DBusNotifier, ANoticeNamingAFolderOffersToOpenIt) {
    if (QString tool = missingTool({"dbus-daemon"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " is not installed (scripts/deps installs it)";
    PrivateBus bus;
    ASSERT_TRUE(bus.start());
    StandInNotifications server(bus.connectAgain(QStringLiteral("vek-test-server")), {QStringLiteral("actions")});
    ASSERT_TRUE(server.registerOnBus());
    DBusNotifier notifier(bus.bus(), {});
    int answered = 0;
    std::vector<QString> folders;
    std::vector<Uuid> opened;
    QObject::connect(&notifier, &DBusNotifier::sendFinished, [&] { ++answered; });
    QObject::connect(&notifier, &DBusNotifier::folderRequested, [&](const QString& f) { folders.push_back(f); });
    QObject::connect(&notifier, &DBusNotifier::activated, [&](const Uuid& job) { opened.push_back(job); });
    const Uuid job = Uuid::random();
    notifier.send(QStringLiteral("Đã khôi phục"), QStringLiteral("x"), false,
                  {job, false, QStringLiteral("/home/an/Ảnh")});
    ASSERT_TRUE(waitUntil([&] { return answered == 1; }));
    ASSERT_EQ(server.calls.size(), 1u);
    // Two key and label pairs: the usual default action, then the folder's.
    EXPECT_EQ(server.calls[0].actions.join(QLatin1Char('|')).toStdString(), "default|Mở|open-folder|Mở thư mục");
    server.emitActionInvoked(server.calls[0].id, QStringLiteral("open-folder"));
    ASSERT_TRUE(waitUntil([&] { return !folders.empty(); }));
    EXPECT_EQ(folders, std::vector<QString>{QStringLiteral("/home/an/Ảnh")});
    EXPECT_TRUE(opened.empty()) << "the folder's button does not open the window";
}

// Runs both ways a post can fail, a bus without a server and a connection that was never made,
// with and without a sound asked for. sendFinished must report false in all four, and the sound
// must play exactly where it was asked for.
TEST(DBusNotifier, FallbackSoundOnlyWhenPostingFailsAndSoundWasAskedFor) {
    if (QString tool = missingTool({"dbus-daemon"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " is not installed (scripts/deps installs it)";
    PrivateBus bus;  // no notification server on it
    ASSERT_TRUE(bus.start()) << "private session bus did not start";
    const QString nowhere = QStringLiteral("vek-test-no-bus");
    // No socket exists at this path, so Qt returns a connection object that is not connected.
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
        // The subject is marked as a problem in every case, so a difference in sounds can come
        // from the sound flag alone.
        notifier.send(QStringLiteral("Chưa sao lưu được A"), QStringLiteral("Đã dừng giữa chừng"), c.sound,
                      {Uuid::random(), true});
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); })) << c.name;
        EXPECT_FALSE(*result) << c.name;
        EXPECT_EQ(sounds, c.sounds) << c.name;
    }
    // Qt keeps a named connection in a process-wide table until it is removed by name; left there,
    // a later connectToBus with this name would get the dead one back.
    QDBusConnection::disconnectFromBus(nowhere);
}

}  // namespace
