// SPDX-License-Identifier: GPL-3.0-or-later
// Copies written on worker threads beside the walk: whatever the number of threads, a run reports the
// same files in the same order and leaves the same copy, on a drive that fails, fills up or is left
// by a cancelled run.
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/base/ReservedNames.h"
#include "core/copy/CopyWorkers.h"
#include "core/fs/ErrorText.h"
#include "core/fs/ForwardingFileSystem.h"
#include "core/fs/PosixFileSystem.h"
#include "support/EngineFixture.h"
#include "support/FaultyFileSystem.h"
#include "support/RestedEngine.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

using Op = FaultyFileSystem::Op;

// A file of this size is written to while it is copied.
constexpr std::int64_t kChangingSize = 4321;

class ChangingWhileCopied final : public ForwardingFileSystem {
public:
    using ForwardingFileSystem::ForwardingFileSystem;
    int copyContent(int from, int to, std::int64_t length) override {
        struct stat st;
        if (::fstat(from, &st) == 0 && st.st_size == kChangingSize) {
            const struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
            (void)::futimens(from, now);
        }
        return ForwardingFileSystem::copyContent(from, to, length);
    }
};

// Holds every copy until the gate opens, counting those that reached it.
class Gate final : public ForwardingFileSystem {
public:
    int copyContent(int from, int to, std::int64_t length) override {
        {
            std::unique_lock lock(mutex_);
            ++reached_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
        }
        return ForwardingFileSystem::copyContent(from, to, length);
    }
    void waitUntilReached(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return reached_ >= count; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int reached() {
        std::lock_guard lock(mutex_);
        return reached_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int reached_ = 0;
};

// Orders the copies of four files, told apart by their sizes, so that a worker writes a later file
// just as the walk's thread has made room for the one that found the drive full: the second waits
// until the first is written; the third until the walk's thread has put a replacement in place; the
// walk's own writes, once it has, until the third is written. Each hold gives up after a while, so that a run
// that orders its writes otherwise still ends.
class RaceForRoom final : public ForwardingFileSystem {
public:
    static constexpr std::int64_t kFirst = 1000;
    using ForwardingFileSystem::ForwardingFileSystem;

    int copyContent(int from, int to, std::int64_t length) override {
        struct stat st {};
        (void)::fstat(from, &st);
        const std::int64_t which = st.st_size - kFirst;
        const bool onWalk = std::this_thread::get_id() == walk_;
        if (!onWalk && which == 1) hold([this] { return written_[0]; });
        if (!onWalk && which == 2) hold([this] { return madeRoom_; });
        if (onWalk && madeRoom()) hold([this] { return written_[2]; });
        const int result = ForwardingFileSystem::copyContent(from, to, length);
        std::lock_guard guard(mutex_);
        if (which >= 0 && which < 4) written_[which] = true;
        changed_.notify_all();
        return result;
    }
    int rename(int fromDir, const char* fromName, int toDir, const char* toName) override {
        const int result = ForwardingFileSystem::rename(fromDir, fromName, toDir, toName);
        if (std::this_thread::get_id() == walk_) {
            std::lock_guard guard(mutex_);
            madeRoom_ = true;
            changed_.notify_all();
        }
        return result;
    }

private:
    bool madeRoom() {
        std::lock_guard guard(mutex_);
        return madeRoom_;
    }
    template <typename Ready>
    void hold(Ready ready) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(2), ready);
    }

    const std::thread::id walk_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable changed_;
    bool written_[4] = {};
    bool madeRoom_ = false;
};

// Refuses to open folders named "b" on a thread once it has flushed the drive: the commit of a batch
// of copies then cannot give those in b their times, while the walk, which entered b before, goes on.
class CommitCannotEnterB final : public ForwardingFileSystem {
public:
    using ForwardingFileSystem::ForwardingFileSystem;
    int syncFileSystem(int fd) override {
        {
            std::lock_guard guard(mutex_);
            flushed_.insert(std::this_thread::get_id());
        }
        return ForwardingFileSystem::syncFileSystem(fd);
    }
    int openDirectory(int dirfd, const char* name, bool followLink) override {
        if (std::string_view(name) == "b") {
            std::lock_guard guard(mutex_);
            if (flushed_.contains(std::this_thread::get_id())) return -EACCES;
        }
        return ForwardingFileSystem::openDirectory(dirfd, name, followLink);
    }

private:
    std::mutex mutex_;
    std::set<std::thread::id> flushed_;
};

struct Outcome {
    std::vector<FailedItem> failed;
    std::int64_t scanned = 0, copied = 0, copiedBytes = 0, versionRunsRemoved = 0;
    std::vector<std::pair<std::int64_t, std::string>> progress;
    std::map<std::string, std::string> copy;  // every file of the copy but its older versions
    bool operator==(const Outcome&) const = default;
};

class CopyWorkersTest : public EngineFixture {
protected:
    Outcome runWith(unsigned workers, FileSystem& fs, BackupEngine::Now now = &filesAtRest,
                    std::size_t copiesPerFlush = 0) {
        Outcome out;
        const BackupReport report =
            BackupEngine(fs, systemMountTable(), std::move(now), workers, copiesPerFlush)
                .run(job, {}, [&](std::int64_t n, const std::string& path) { out.progress.emplace_back(n, path); });
        out.failed = report.failed;
        out.scanned = report.scanned;
        out.copied = report.copied;
        out.copiedBytes = report.copiedBytes;
        out.versionRunsRemoved = report.versions.removedRuns;
        for (const auto& entry : fs::recursive_directory_iterator(target())) {
            const std::string path = entry.path().lexically_relative(target()).string();
            if (path.starts_with(".")) continue;  // the older versions and their index, named by the hour
            EXPECT_FALSE(reserved::isTempName(entry.path().filename().string())) << path;
            if (entry.is_regular_file()) out.copy[path] = readFile(entry.path());
        }
        return out;
    }
};

}  // namespace

TEST_F(CopyWorkersTest, OneThreadAndSeveralGiveTheSameReportInTheSameOrder) {
    auto makeSource = [&] {
        fs::remove_all(source());
        for (int i = 0; i < 40; ++i) writeFile(source() / ("f" + std::to_string(i)), std::string(i * 37 + 1, 'x'));
        for (const char* folder : {"a", "b/deep", "closed", "z"})
            for (int i = 0; i < 25; ++i)
                writeFile(source() / folder / ("g" + std::to_string(i)), std::to_string(i) + folder);
        writeFile(source() / "a/locked.txt", "no entry");
        writeFile(source() / "a/gone.txt", "deleted once listed");
        writeFile(source() / "b/bad.txt", "unreadable content");
        writeFile(source() / "b/deep/moving.txt", std::string(kChangingSize, 'm'));
        writeFile(source() / "z/refused.txt", "a name the drive will not take");
    };

    // The first run copies everything but what fails; the second replaces changed copies, and one of
    // them cannot be put in place.
    auto firstRun = [&](unsigned workers) {
        FaultyFileSystem faults;
        faults.fail(Op::openDirectory, "closed", EACCES);
        faults.fail(Op::openForReading, "locked.txt", EACCES);
        faults.fail(Op::openForReading, "gone.txt", ENOENT);
        faults.fail(Op::copyContent, "bad.txt", EIO);
        faults.fail(Op::linkUnnamed, "refused.txt", EINVAL);
        faults.fail(Op::rename, "refused.txt", EINVAL);
        ChangingWhileCopied changing(faults);
        return runWith(workers, changing);
    };
    auto secondRun = [&](unsigned workers) {
        FaultyFileSystem faults;
        faults.fail(Op::openForReading, "locked.txt", EACCES);
        faults.fail(Op::rename, "f9", EIO);
        ChangingWhileCopied changing(faults);
        return runWith(workers, changing);
    };
    auto changeSome = [&](int round) {
        for (int i = 0; i < 40; i += 3) writeFile(source() / ("f" + std::to_string(i)), std::to_string(round));
        writeFile(source() / "a/g4", "changed " + std::to_string(round));
        fs::remove(source() / "z/g9");
    };

    std::vector<Outcome> expected;
    for (unsigned workers : {1u, 2u, 4u}) {
        SCOPED_TRACE(workers);
        fs::remove_all(destination());
        fs::create_directories(destination());
        makeSource();
        std::vector<Outcome> outcomes{firstRun(workers)};
        changeSome(1);
        outcomes.push_back(secondRun(workers));
        if (expected.empty()) {
            expected = outcomes;
            // The faults showed: without them the comparison would prove little.
            ASSERT_EQ(expected[0].failed.size(), 5u);
            EXPECT_EQ(expected[0].failed[0].path, "a/locked.txt");
            EXPECT_EQ(expected[0].copied, 40 + 3 * 25);
            ASSERT_EQ(expected[1].failed.size(), 3u);
            EXPECT_EQ(expected[1].failed.back().path, "f9");
            EXPECT_EQ(expected[1].copy.at("f6"), "1");
            continue;
        }
        EXPECT_EQ(outcomes[0], expected[0]);
        EXPECT_EQ(outcomes[1], expected[1]);
    }
}

// With workers, a full batch of new copies is flushed and given its times beside the walk. What that
// commit could not put in place is reported where one thread, committing in the walk, reports it.
TEST_F(CopyWorkersTest, CopiesCommittedBesideTheWalkAreReportedAsOnOneThread) {
    constexpr long long kWritten = 1'600'000'000;
    for (const char* folder : {"a", "b", "c"})
        for (int i = 0; i < (*folder == 'a' ? 3 : 10); ++i) {
            const fs::path file = source() / folder / ("f" + std::to_string(i));
            writeFile(file, std::string(i + 1, *folder));
            setMtime(file, kWritten + i);
        }
    std::vector<Outcome> outcomes;
    for (unsigned workers : {1u, 2u, 4u}) {
        SCOPED_TRACE(workers);
        fs::remove_all(destination());
        fs::create_directories(destination());
        FaultyFileSystem faults;
        faults.fail(Op::openForReading, "f5", EACCES);
        CommitCannotEnterB commits(faults);
        outcomes.push_back(runWith(workers, commits, &filesAtRest, 5));
        for (const char* folder : {"a", "c"})
            for (int i = 0; i < (*folder == 'a' ? 3 : 10); ++i) {
                if (*folder == 'c' && i == 5) continue;
                const fs::path copy = target() / folder / ("f" + std::to_string(i));
                EXPECT_EQ(fs::last_write_time(copy), fs::last_write_time(source() / folder / ("f" + std::to_string(i))))
                    << copy;
            }
    }
    // Both kinds of failure showed: the walk's own (f5, unreadable) and the commits' (b's copies).
    const Outcome& expected = outcomes.front();
    ASSERT_EQ(expected.failed.size(), 2u + 9u);
    EXPECT_EQ(expected.copied, 3 + 9);
    std::vector<std::string> failedPaths;
    for (const auto& item : expected.failed) failedPaths.push_back(item.path);
    // Batches of five: b/f5 fails in the walk after the first batch's commit and before the second's.
    EXPECT_EQ(failedPaths, (std::vector<std::string>{"b/f0", "b/f1", "b/f5", "b/f2", "b/f3", "b/f4", "b/f6", "b/f7",
                                                     "b/f8", "b/f9", "c/f5"}));
    EXPECT_EQ(outcomes[1], expected);
    EXPECT_EQ(outcomes[2], expected);
}

// The flush made beside the walk fails: the run fails with the drive's error, and no copy it wrote
// carries its source's time, which would make the next run trust it.
TEST_F(CopyWorkersTest, AFlushFailedBesideTheWalkFailsTheRun) {
    for (int i = 0; i < 40; ++i) {
        const fs::path file = source() / ("d" + std::to_string(i % 3)) / ("f" + std::to_string(i));
        writeFile(file, std::string(i + 1, 'x'));
        setMtime(file, 1'600'000'000 + i);
    }
    FaultyFileSystem faults;
    faults.fail(Op::syncFileSystem, "", EIO);
    try {
        BackupEngine(faults, systemMountTable(), &filesAtRest, copyWorkersInTests(), 4).run(job);
        ADD_FAILURE() << "a run whose copies did not reach the drive must not report success";
    } catch (const FileSystemError& e) {
        EXPECT_EQ(std::string(e.what()), target().string() + ": " + errorText(EIO));
    }
    int copies = 0;
    for (const auto& entry : fs::recursive_directory_iterator(target())) {
        if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) continue;
        ++copies;
        const fs::path relative = entry.path().lexically_relative(target());
        EXPECT_NE(fs::last_write_time(entry.path()), fs::last_write_time(source() / relative)) << relative;
    }
    EXPECT_GE(copies, 4) << "nothing was written before the flush";
    EXPECT_FALSE(hasTempFile(target()));
}

// The drive fills up while the workers write: the run goes back to one thread, frees the room the
// older versions take, and ends with the copy and the report one thread gives.
TEST_F(CopyWorkersTest, AFullDriveEndsAsOnOneThread) {
    constexpr int kFiles = 60;
    constexpr std::size_t kSize = 1000;
    std::vector<BackupReport> reports;
    std::vector<Outcome> outcomes;
    for (unsigned workers : {1u, 3u}) {
        SCOPED_TRACE(workers);
        fs::remove_all(destination());
        fs::create_directories(destination());
        auto fill = [&](char c, long long at) {
            for (int i = 0; i < kFiles; ++i) {
                const fs::path file = source() / (i % 2 ? "odd" : "even") / ("f" + std::to_string(i));
                writeFile(file, std::string(kSize, c));
                setMtime(file, at);
            }
        };
        // Each run an hour after the files it copies, and an hour after the last.
        const TimePoint now = Clock::now();
        auto at = [&](int hoursAgo) { return [=] { return now - std::chrono::hours(hoursAgo); }; };
        auto seconds = [&](int hoursAgo) {
            return std::chrono::duration_cast<std::chrono::seconds>(
                       (now - std::chrono::hours(hoursAgo)).time_since_epoch())
                .count();
        };
        fill('0', seconds(7));
        ASSERT_TRUE(runWith(workers, systemFileSystem(), at(6)).failed.empty());
        fill('1', seconds(5));  // the older versions of every file: room to give back
        ASSERT_TRUE(runWith(workers, systemFileSystem(), at(4)).failed.empty());

        fill('2', seconds(3));
        FaultyFileSystem faults;
        faults.diskFillsAt(kFiles * kSize * 2 / 3);
        outcomes.push_back(runWith(workers, faults, at(2)));
        EXPECT_TRUE(outcomes.back().failed.empty());
        EXPECT_EQ(outcomes.back().copied, kFiles);
        EXPECT_EQ(outcomes.back().versionRunsRemoved, 1) << "the drive never filled";
        for (const auto& [path, content] : outcomes.back().copy) EXPECT_EQ(content, std::string(kSize, '2')) << path;
    }
    EXPECT_EQ(outcomes[0], outcomes[1]);
}

// A copy finds the drive full while workers still write the files after it. The room the walk's
// thread then makes is its own: a later file written meanwhile must not take it, or the file would
// fail for room where one thread copies everything.
TEST_F(CopyWorkersTest, TheRoomMadeForAFileIsNotTakenByALaterOne) {
    auto fill = [&](char c, long long at) {
        for (int i = 0; i < 4; ++i) {
            const fs::path file = source() / ("f" + std::to_string(i));
            writeFile(file, std::string(RaceForRoom::kFirst + i, c));
            setMtime(file, at);
        }
    };
    // No older versions to remove: the room comes from the replacements put in place alone.
    job.keepVersions = false;
    fill('a', 1'600'000'000);
    ASSERT_TRUE(runWith(2, systemFileSystem()).failed.empty());

    fill('b', 1'600'000'100);
    FaultyFileSystem faults;
    // Room for one replacement and a half beside the old copies.
    faults.diskFillsAt(RaceForRoom::kFirst * 3 / 2);
    RaceForRoom race(faults);
    const Outcome outcome = runWith(2, race);
    EXPECT_TRUE(outcome.failed.empty()) << outcome.failed.front();
    EXPECT_EQ(outcome.copied, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(outcome.copy.at("f" + std::to_string(i)), std::string(RaceForRoom::kFirst + i, 'b')) << i;
}

// Cancelled while files wait for the workers: the run stops, copies only what was already being
// written, and leaves no temporary file.
TEST_F(CopyWorkersTest, ACancelledRunStartsNoMoreCopiesAndLeavesNoTemporaryFile) {
    for (int i = 0; i < 200; ++i) writeFile(source() / ("d" + std::to_string(i % 4)) / std::to_string(i), "x");
    const unsigned workers = copyWorkersInTests();
    Gate gate;
    std::atomic<bool> cancel{false};
    std::thread run([&] {
        EXPECT_THROW(
            BackupEngine(gate, systemMountTable(), &filesAtRest, workers).run(job, [&] { return cancel.load(); }),
            BackupError);
    });
    gate.waitUntilReached(1);
    cancel = true;
    const int reachedWhenCancelled = gate.reached();
    gate.open();
    run.join();
    // What reached the gate by then, and at most what was queued for the workers: never the rest of
    // the source.
    EXPECT_GE(reachedWhenCancelled, 1);
    EXPECT_LT(gate.reached(), 100);
    EXPECT_FALSE(hasTempFile(target()));
}

// A process kept to one CPU copies on the walk's own thread, as it always did; more CPUs, more threads,
// never more than the drive can use.
TEST(CopyWorkersCount, FollowsTheCpusTheProcessMayUse) {
    std::thread probe([] {
        cpu_set_t all;
        ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
        const int cpus = CPU_COUNT(&all);
        EXPECT_EQ(CopyWorkers::forThisProcess(), static_cast<unsigned>(std::min(cpus, 4)));
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &all)) continue;
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
            break;
        }
        EXPECT_EQ(CopyWorkers::forThisProcess(), 1u);
    });
    probe.join();
}
