// SPDX-License-Identifier: GPL-3.0-or-later
// Progress from a worker thread reaches the main thread at most once per interval, by a clock the
// test moves itself, and the newest count is never lost.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <thread>
#include <vector>

#include "app/model/ProgressCoalescer.h"
#include "support-qt/WaitUntil.h"

namespace vek {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

struct Fixture {
    std::atomic<Steady::rep> ticks{0};  // the test's clock, in steady_clock ticks
    std::vector<std::int64_t> delivered;
    ProgressCoalescer coalescer{100ms, [this](const ProgressCoalescer::Update& u) { delivered.push_back(u.copied); },
                                [this] { return Steady::time_point(Steady::duration(ticks.load())); }};

    void advance(Steady::duration by) { ticks += by.count(); }
    // Posts 1..count from a worker thread, moving the clock by `step` before each, while the
    // main thread keeps delivering.
    void postFromWorker(std::int64_t count, Steady::duration step) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            for (std::int64_t i = 1; i <= count; ++i) {
                advance(step);
                coalescer.post(i, "file " + std::to_string(i));
            }
            done = true;
        });
        EXPECT_TRUE(test::waitUntil([&] { return done.load(); }));
        worker.join();
    }
};

TEST(ProgressCoalescer, AClockThatStandsStillHoldsUpdatesBackAndFlushGivesTheLast) {
    Fixture f;
    f.coalescer.post(1, "first");
    ASSERT_TRUE(test::waitUntil([&] { return f.delivered.size() == 1; }));
    f.postFromWorker(10'000, Steady::duration::zero());
    QCoreApplication::processEvents();
    EXPECT_EQ(f.delivered, std::vector<std::int64_t>{1});  // held back: no time has passed

    f.coalescer.flush();
    EXPECT_EQ(f.delivered, (std::vector<std::int64_t>{1, 10'000}));
    f.coalescer.flush();  // nothing new: nothing delivered
    EXPECT_EQ(f.delivered.size(), 2u);
}

TEST(ProgressCoalescer, AtMostOneUpdatePerIntervalInOrderWithTheNewestLast) {
    Fixture f;
    // 10 000 files over 10 s of the test's clock: at most one delivery per 100 ms of it.
    f.postFromWorker(10'000, 1ms);
    f.coalescer.flush();
    ASSERT_FALSE(f.delivered.empty());
    EXPECT_LE(f.delivered.size(), 1u + 100u + 1u);
    EXPECT_EQ(f.delivered.back(), 10'000);
    for (std::size_t i = 1; i < f.delivered.size(); ++i) EXPECT_LT(f.delivered[i - 1], f.delivered[i]);
}

TEST(ProgressCoalescer, AHeldBackUpdateArrivesOnceTheIntervalIsUpWithoutAFlush) {
    Fixture f;
    f.coalescer.post(1, "a");
    ASSERT_TRUE(test::waitUntil([&] { return f.delivered.size() == 1; }));
    f.coalescer.post(2, "b");
    f.coalescer.post(3, "c");
    f.advance(100ms);  // the interval is up by the test's clock: the held value goes out by itself
    ASSERT_TRUE(test::waitUntil([&] { return f.delivered.size() == 2; }));
    EXPECT_EQ(f.delivered.back(), 3);
}

}  // namespace
}  // namespace vek
