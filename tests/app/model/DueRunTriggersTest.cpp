// SPDX-License-Identifier: GPL-3.0-or-later
// The due-run triggers on a real event loop. Intervals are shortened; no test depends on how long
// anything takes.
#include <gtest/gtest.h>

#include "app/model/DueRunTriggers.h"
#include "support-qt/WaitUntil.h"

namespace vek {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

TEST(DueRunTriggers, StartUpCheckAndEachMountReachTheCheck) {
    int checks = 0;
    DueRunTriggers triggers([&] { ++checks; }, {.repeat = 1h, .startup = 10ms, .afterMount = 10ms});
    triggers.arm();
    ASSERT_TRUE(waitUntil([&] { return checks == 1; }));

    triggers.volumeMounted();
    triggers.volumeMounted();
    EXPECT_TRUE(waitUntil([&] { return checks == 3; }));
}

TEST(DueRunTriggers, RepeatingTimerKeepsChecking) {
    int checks = 0;
    DueRunTriggers triggers([&] { ++checks; }, {.repeat = 5ms, .startup = 1h, .afterMount = 1h});
    triggers.arm();
    EXPECT_TRUE(waitUntil([&] { return checks >= 3; }));
}

}  // namespace
}  // namespace vek
