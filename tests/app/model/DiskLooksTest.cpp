// SPDX-License-Identifier: GPL-3.0-or-later
// The rules of the looks at the disk on their own, over real folders: one look per key, silence past
// the timeout by a clock the test holds, no second look on a silent key, late answers, waiters
// whose context is gone. A look the test holds waits on a latch, as one on a hung drive would.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/model/DiskLooks.h"
#include "support-qt/WaitUntil.h"
#include "support/TempDir.h"

namespace vek {
namespace {

namespace fs = std::filesystem;
using test::waitUntil;

TEST(DiskLooks, OneLookPerKeySilenceAndLateAnswers) {
    struct Case {
        const char* name;
        bool throws;                              // the probe fails
        bool timeOut;                             // the clock passes the timeout while the look is held
        bool askAgain;                            // the key is asked again while held (after the timeout, if any)
        bool contextGone;                         // the first waiter's context is destroyed while held
        std::vector<std::optional<bool>> first;   // what the first waiter hears
        std::vector<std::optional<bool>> second;  // and the second
        std::optional<bool> knownHeld;            // known() while the look is held
        bool silentHeld;                          // silent() then
    };
    const std::optional<bool> none;
    const Case cases[] = {
        {"answers with what the disk says", false, false, false, false, {true}, {}, none, false},
        {"a second ask while in flight shares the look", false, false, true, false, {true}, {true}, none, false},
        {"silent past the timeout; the late answer still lands", false, true, false, false, {none}, {}, none, true},
        {"asked again while silent: no second look, no answer", false, true, true, false, {none}, {none}, none, true},
        {"a waiter whose context is gone hears nothing", false, false, false, true, {}, {}, none, false},
        {"a probe that throws answers empty", true, false, false, false, {false}, {}, none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir root;
        fs::create_directory(root / "there");
        DiskLooks looks;
        std::chrono::steady_clock::time_point clock;
        looks.setClock([&] { return clock; });
        int changes = 0;
        QObject::connect(&looks, &DiskLooks::answersChanged, [&] { ++changes; });

        std::promise<void> release;
        std::shared_future<void> held = release.get_future().share();
        auto started = std::make_shared<std::atomic<int>>(0);
        auto probe = [path = root / "there", held, started, throws = c.throws] {
            ++*started;
            held.wait();
            if (throws) throw std::runtime_error("unreadable");
            return fs::is_directory(path);
        };

        auto context = std::make_unique<QObject>();
        std::vector<std::optional<bool>> first;
        std::vector<std::optional<bool>> second;
        looks.ask<bool>("there", probe, context.get(), [&](const std::optional<bool>& a) { first.push_back(a); });
        EXPECT_TRUE(first.empty()) << "never answered from within ask";
        ASSERT_TRUE(waitUntil([&] { return *started == 1; }));
        EXPECT_TRUE(looks.busy());
        EXPECT_EQ(looks.inFlight(), 1);

        if (c.timeOut) {
            clock += std::chrono::seconds(3);
            looks.checkTimeouts();
            EXPECT_FALSE(looks.busy()) << "a silent look is not waited for";
            EXPECT_EQ(looks.inFlight(), 1) << "its thread still runs";
        }
        if (c.contextGone) context.reset();
        if (c.askAgain) {
            looks.ask<bool>("there", probe, nullptr, [&](const std::optional<bool>& a) { second.push_back(a); });
            EXPECT_TRUE(second.empty()) << "never answered from within ask";
            if (c.timeOut) {
                ASSERT_TRUE(waitUntil([&] { return !second.empty(); }));
            }
        }
        EXPECT_EQ(looks.known<bool>("there"), c.knownHeld);
        EXPECT_EQ(looks.silent("there"), c.silentHeld);

        release.set_value();
        ASSERT_TRUE(waitUntil([&] { return looks.inFlight() == 0; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(*started, 1) << "one look on the drive, however often it was asked";
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
        EXPECT_EQ(looks.known<bool>("there"), std::optional<bool>(!c.throws));
        EXPECT_FALSE(looks.silent("there"));
        EXPECT_GE(changes, 1);
    }
}

// Quitting with a look held on a hung drive neither waits for it nor hears from it.
TEST(DiskLooks, GoingAwayDoesNotWaitForAHeldLook) {
    test::TempDir root;
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    auto returned = std::make_shared<std::atomic<bool>>(false);
    bool answered = false;
    {
        DiskLooks looks;
        looks.ask<bool>(
            "held",
            [held, returned, path = root.path()] {
                held.wait();
                *returned = true;
                return fs::exists(path);
            },
            nullptr, [&](const std::optional<bool>&) { answered = true; });
    }
    release.set_value();
    ASSERT_TRUE(waitUntil([&] { return returned->load(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace vek
