// SPDX-License-Identifier: GPL-3.0-or-later
// The notice of a start at login without a tray, on a real event loop and a real settings file.
// The patience is shortened; where nothing may be posted, a timer due after it marks the moment by
// which it would have been.
#include <gtest/gtest.h>

#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/model/LanguageChoice.h"
#include "app/model/NoTrayNotice.h"
#include "support-qt/RecordingNotifier.h"
#include "support-qt/WaitUntil.h"
#include "support/TempDir.h"

namespace vek {
namespace {

using namespace std::chrono_literals;
using test::RecordingNotifier;
using test::waitUntil;

constexpr auto kPatience = 5ms;

class NoTrayNoticeTest : public ::testing::Test {
protected:
    // As at each login: the settings file read afresh.
    std::unique_ptr<QSettings> settings() {
        return openSettingsFile(QString::fromStdString((dir_ / "VekBackup.ini").string()));
    }
    // Runs the event loop past the patience of a notice started before.
    static void waitPastPatience() {
        bool passed = false;
        QTimer::singleShot(kPatience + 50ms, [&] { passed = true; });
        ASSERT_TRUE(waitUntil([&] { return passed; }));
    }
    test::TempDir dir_;
};

TEST_F(NoTrayNoticeTest, SaidOnlyWhenNoTrayShowsWithinThePatience) {
    struct Case {
        const char* name;
        // What each look at the tray finds, in turn; the last answer stays.
        std::vector<bool> trayShown;
        bool said;
    };
    const Case cases[] = {
        {"no tray", {false}, true},
        {"a tray at start", {true}, false},
        {"the panel's tray shows the icon while the app waits", {false, true}, false},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        auto store = openSettingsFile(QString::fromStdString((dir / "VekBackup.ini").string()));
        RecordingNotifier notifier;
        std::size_t looks = 0;
        NoTrayNotice notice(
            *store, notifier, [&] { return c.trayShown[std::min(looks++, c.trayShown.size() - 1)]; }, kPatience);
        notice.start();
        waitPastPatience();

        ASSERT_EQ(notifier.sent.size(), c.said ? 1u : 0u) << c.name;
        // Kept in the file, for the logins to come; only once said.
        const auto file = dir / "VekBackup.ini";
        const bool kept = std::filesystem::exists(file) &&
                          test::readFile(file).find(std::string(kNoTrayNoticeKey) + "=true") != std::string::npos;
        EXPECT_EQ(kept, c.said) << c.name;
        if (!c.said) continue;
        EXPECT_FALSE(notifier.sent[0].sound) << c.name;
        EXPECT_EQ(notifier.sent[0].subject.job, Uuid()) << c.name << ": a click opens the window, on no job";
        EXPECT_FALSE(notifier.sent[0].title.isEmpty());
        EXPECT_FALSE(notifier.sent[0].body.isEmpty());
    }
}

TEST_F(NoTrayNoticeTest, SaidOncePerUserEver) {
    RecordingNotifier notifier;
    for (int login = 0; login < 3; ++login) {
        auto store = settings();
        NoTrayNotice notice(
            *store, notifier, [] { return false; }, kPatience);
        notice.start();
        if (login == 0) {
            ASSERT_TRUE(waitUntil([&] { return notifier.sent.size() == 1; }));
        }
        waitPastPatience();
    }
    EXPECT_EQ(notifier.sent.size(), 1u);
}

// Closing the window with no tray icon to bring it back says where the app went and how to end it,
// once per user as the login notice is; with a tray, or once told, nothing.
TEST_F(NoTrayNoticeTest, ClosingTheWindowWithoutATraySaysWhereTheAppWentOnce) {
    RecordingNotifier notifier;
    bool tray = true;
    auto store = settings();
    NoTrayNotice notice(
        *store, notifier, [&] { return tray; }, kPatience);
    notice.windowClosed();
    EXPECT_TRUE(notifier.sent.empty()) << "the tray icon brings the window back";
    tray = false;
    notice.windowClosed();
    ASSERT_EQ(notifier.sent.size(), 1u);
    EXPECT_TRUE(notifier.sent[0].body.contains(QStringLiteral("Ctrl+Q"))) << notifier.sent[0].body.toStdString();
    notice.windowClosed();
    auto again = settings();
    NoTrayNotice nextStart(
        *again, notifier, [] { return false; }, kPatience);
    nextStart.windowClosed();
    nextStart.start();
    waitPastPatience();
    EXPECT_EQ(notifier.sent.size(), 1u) << "said once, ever";
}

}  // namespace
}  // namespace vek
