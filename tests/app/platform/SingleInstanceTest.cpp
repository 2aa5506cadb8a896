// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <QSignalSpy>
#include <QSysInfo>
#include <QThread>
#include <QTimer>

#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/platform/SingleInstance.h"
#include "support/TempDir.h"

using namespace vek;

TEST(SingleInstance, ALaterLaunchAsksTheRunningOneToOpenItsWindow) {
    test::TempDir dir;
    const QString name = QString::fromStdString((dir / "vekbackup.socket").string());
    SingleInstance first(name);
    EXPECT_FALSE(first.forwardToRunningInstance());  // nobody is running yet
    ASSERT_TRUE(first.listen());
    QSignalSpy reopened(&first, &SingleInstance::reopenRequested);

    // The later launch is another process: it waits for the answer, which comes from this thread's
    // event loop.
    bool forwarded = false;
    std::thread second([&] { forwarded = SingleInstance(name).forwardToRunningInstance(); });
    EXPECT_TRUE(reopened.wait(5000) || reopened.count() == 1);
    second.join();
    EXPECT_TRUE(forwarded);
    EXPECT_EQ(reopened.count(), 1);
}

// The token the desktop gave a later launch goes with its request, so that the window it raises is
// let forward on Wayland; one that could carry more than a token is dropped, not the request.
TEST(SingleInstance, ALaterLaunchHandsOverItsActivationToken) {
    struct Case {
        const char* token;
        const char* received;
    };
    const Case cases[] = {
        {"gnome-shell/vekbackup/1234-5-host_TIME42", "gnome-shell/vekbackup/1234-5-host_TIME42"},
        {"", ""},
        {"two words", ""},
        {"line\nopen more", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        test::TempDir dir;
        const QString name = QString::fromStdString((dir / "vekbackup.socket").string());
        SingleInstance first(name, nullptr, {});
        ASSERT_TRUE(first.listen());
        QSignalSpy reopened(&first, &SingleInstance::reopenRequested);
        bool forwarded = false;
        std::thread second(
            [&] { forwarded = SingleInstance(name, nullptr, QString::fromUtf8(c.token)).forwardToRunningInstance(); });
        EXPECT_TRUE(reopened.wait(5000) || reopened.count() == 1);
        second.join();
        EXPECT_TRUE(forwarded);
        ASSERT_EQ(reopened.count(), 1);
        EXPECT_EQ(reopened.at(0).at(0).toString(), QString::fromUtf8(c.received));
    }
}

TEST(SingleInstance, ASocketLeftByACrashedInstanceIsTakenOver) {
    test::TempDir dir;
    const QString name = QString::fromStdString((dir / "vekbackup.socket").string());
    test::writeFile(dir / "vekbackup.socket", "");  // stale: nobody listens
    SingleInstance instance(name);
    EXPECT_FALSE(instance.forwardToRunningInstance());
    EXPECT_TRUE(instance.listen());
}

namespace {
QString socketIn(const test::TempDir& dir) { return QString::fromStdString((dir / "vekbackup.socket").string()); }
}  // namespace

TEST(SingleInstance, TheLockHolderRunsAndALaterLaunchForwardsToIt) {
    test::TempDir dir;
    SingleInstance first(socketIn(dir));
    ASSERT_EQ(first.start(), SingleInstance::Start::first);
    QSignalSpy reopened(&first, &SingleInstance::reopenRequested);

    std::optional<SingleInstance::Start> second;
    std::thread launch([&] { second = SingleInstance(socketIn(dir)).start(); });
    EXPECT_TRUE(reopened.wait(5000) || reopened.count() == 1);
    launch.join();
    EXPECT_EQ(second, SingleInstance::Start::forwarded);
    EXPECT_EQ(reopened.count(), 1);
}

TEST(SingleInstance, ALaunchNeverTakesTheSocketOfAnInstanceThatHoldsTheLock) {
    test::TempDir dir;
    // An instance that has taken the lock but does not listen (yet, or ever).
    QLockFile held(socketIn(dir) + QStringLiteral(".lock"));
    ASSERT_TRUE(held.tryLock(0));
    SingleInstance late(socketIn(dir));
    EXPECT_EQ(late.start(std::chrono::milliseconds(300)), SingleInstance::Start::unanswered);
    EXPECT_FALSE(QFile::exists(socketIn(dir)));  // it made no socket of its own
}

TEST(SingleInstance, ALockLeftByAProcessThatIsGoneIsTakenOver) {
    test::TempDir dir;
    // A lock file written by a process that has ended since (its pid, as Qt's lock files hold it).
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    test::writeFile(dir / "vekbackup.socket.lock", std::to_string(gone) + "\n" +
                                                       QCoreApplication::applicationName().toStdString() + "\n" +
                                                       QSysInfo::machineHostName().toStdString() + "\n");
    test::writeFile(dir / "vekbackup.socket", "");  // and its socket

    SingleInstance next(socketIn(dir));
    EXPECT_EQ(next.start(), SingleInstance::Start::first);
}

// Launches that meet an instance that holds the lock and the socket but does not read from it (a
// stopped process, or one whose quit waits on a thread held by the kernel), and one that meets an
// instance that has started quitting.
TEST(SingleInstance, ALaunchIsAnsweredOnlyByAnInstanceThatReadsItsRequest) {
    struct Case {
        const char* name;
        bool reading;  // the instance's event loop runs while the launch waits
        bool stopped;  // the instance began quitting: it stopped listening and gave up its lock
        SingleInstance::Start expected;
    };
    const Case cases[] = {
        {"running", true, false, SingleInstance::Start::forwarded},
        {"not reading", false, false, SingleInstance::Start::unanswered},
        {"quitting, not reading", false, true, SingleInstance::Start::first},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        SingleInstance running(socketIn(dir));
        ASSERT_EQ(running.start(), SingleInstance::Start::first);
        if (c.stopped) running.stop();

        std::optional<SingleInstance::Start> late;
        std::optional<qint64> holder;
        // A thread of Qt's own: a launch that becomes the instance listens from it.
        std::unique_ptr<QThread> launch(QThread::create([&] {
            SingleInstance instance(socketIn(dir));
            late = instance.start(std::chrono::milliseconds(1500));
            holder = instance.lockHolder();
        }));
        launch->start();
        if (c.reading) {
            QSignalSpy reopened(&running, &SingleInstance::reopenRequested);
            EXPECT_TRUE(reopened.wait(5000) || reopened.count() == 1);
        }
        launch->wait();
        EXPECT_EQ(late, c.expected);
        if (c.expected == SingleInstance::Start::unanswered) {
            EXPECT_EQ(holder, QCoreApplication::applicationPid());
        }
    }
}

TEST(SingleInstance, ARequestIsAnsweredLineByLineForAsLongAsItsWorkTakes) {
    test::TempDir dir;
    SingleInstance running(socketIn(dir));
    ASSERT_TRUE(running.listen());
    QByteArray asked;
    running.setHandler([&](const QByteArray& request, const SingleInstance::Answer& answer) {
        asked = request;
        answer.line("started");
        // The rest comes later, as the end of a run waited for does.
        QTimer::singleShot(300, &running, [answer] {
            answer.line("finished");
            answer.done();
        });
    });
    std::vector<QByteArray> lines;
    std::optional<SingleInstance::Asked> result;
    std::thread later([&] {
        result = SingleInstance(socketIn(dir))
                     .ask(R"({"do":"run"})", [&](const QByteArray& line) { lines.push_back(line); },
                          std::chrono::milliseconds(200));
    });
    while (!result) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    later.join();
    EXPECT_EQ(result, SingleInstance::Asked::answered);
    EXPECT_EQ(asked, QByteArray(R"({"do":"run"})"));
    EXPECT_EQ(lines, (std::vector<QByteArray>{"started", "finished"}));

    // Nobody listens: said so at once.
    running.stop();
    EXPECT_EQ(SingleInstance(socketIn(dir)).ask("x", [](const QByteArray&) {}), SingleInstance::Asked::nobody);
}

TEST(SingleInstance, AnotherUserIsNotHeard) {
    if (::geteuid() != 0) GTEST_SKIP() << "asking as another user needs root";
    test::TempDir dir;
    SingleInstance running(socketIn(dir));
    ASSERT_TRUE(running.listen());
    // A socket another user can reach (as one in a shared folder could be, for a moment).
    ASSERT_EQ(::chmod((dir / "vekbackup.socket").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    int handled = 0;
    running.setHandler([&](const QByteArray&, const SingleInstance::Answer& answer) {
        ++handled;
        answer.line("answer");
        answer.done();
    });
    QSignalSpy reopened(&running, &SingleInstance::reopenRequested);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        // The socket itself is reachable (so that the refusal below is the instance's, not the file
        // system's); whether the instance has already hung up by the time Qt looks does not matter.
        const int raw = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (dir / "vekbackup.socket").string();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (::connect(raw, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
        ::close(raw);
        int lines = 0;
        (void)SingleInstance(socketIn(dir))
            .ask(R"({"do":"status"})", [&](const QByteArray&) { ++lines; }, std::chrono::milliseconds(1000));
        // Whether this launch takes the instance's hanging up for an answer depends on when it looks;
        // what matters is that the instance opened nothing (checked below).
        (void)SingleInstance(socketIn(dir)).forwardToRunningInstance();
        ::_exit(lines == 0 ? 0 : 1);
    }
    int status = -1;
    while (::waitpid(child, &status, WNOHANG) == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "4: could not reach the socket at all; 1: was answered";
    QCoreApplication::processEvents();
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(reopened.count(), 0);
}
