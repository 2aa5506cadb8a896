// SPDX-License-Identifier: GPL-3.0-or-later
// The attributes read ahead on a second thread help the walk when that thread runs, and never hold
// it up when the machine does not schedule it; with one CPU there is no second thread at all.
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/fs/ForwardingFileSystem.h"
#include "core/walk/FolderReadAhead.h"
#include "support/EngineFixture.h"
#include "support/RestedEngine.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

// The real file system, whose attribute reads from any thread but the run's own can be held, as if
// the machine gave that thread no time.
class HeldSecondThread final : public ForwardingFileSystem {
public:
    explicit HeldSecondThread(std::thread::id runThread) : runThread_(runThread) {}

    int stat(int dirfd, const char* name, struct stat& st) override {
        std::unique_lock lock(mutex_);
        if (std::this_thread::get_id() != runThread_) {
            ++fromOtherThreads;
            if (holding_) {
                ++held;
                changed_.notify_all();
                // Long enough that a walk waiting on this thread would still be waiting.
                if (!changed_.wait_for(lock, std::chrono::seconds(20), [this] { return !holding_; })) {
                    walkWaited = true;
                    holding_ = false;
                }
            }
        } else if (holding_ && name[0] == 'f') {
            // The walk's first file waits until the other thread is caught reading, so that the
            // walk meets an entry that thread has claimed.
            changed_.wait_for(lock, std::chrono::seconds(5), [this] { return held > 0; });
        }
        lock.unlock();
        return ForwardingFileSystem::stat(dirfd, name, st);
    }

    void hold() {
        std::lock_guard guard(mutex_);
        holding_ = true;
    }
    void release() {
        {
            std::lock_guard guard(mutex_);
            holding_ = false;
        }
        changed_.notify_all();
    }

    std::atomic<int> fromOtherThreads{0}, held{0};
    std::atomic<bool> walkWaited{false};

private:
    std::thread::id runThread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
};

// Swaps a folder named `name` for another just as the run's own thread opens it, once another thread
// has opened the folder that was there before: what that thread read ahead is then another folder's.
class SwapsAFolderBehindTheReadAhead final : public ForwardingFileSystem {
public:
    // `under`: the folder holding the one swapped; `away`: where that one goes; `in`: what takes its place.
    SwapsAFolderBehindTheReadAhead(std::thread::id runThread, fs::path under, std::string name, fs::path away,
                                   fs::path in)
        : runThread_(runThread),
          under_(identity(under)),
          folder_(under / name),
          name_(std::move(name)),
          away_(std::move(away)),
          in_(std::move(in)) {}

    int openDirectory(int dirfd, const char* name, bool followLink) override {
        if (name == name_ && !swapped_ && isUnder(dirfd)) {
            std::unique_lock lock(mutex_);
            if (std::this_thread::get_id() != runThread_) {
                openedElsewhere = true;
                changed_.notify_all();
            } else if (changed_.wait_for(lock, std::chrono::seconds(10), [this] { return openedElsewhere; })) {
                fs::rename(folder_, away_);
                fs::rename(in_, folder_);
                swapped_ = true;
            }
        }
        return ForwardingFileSystem::openDirectory(dirfd, name, followLink);
    }

    bool openedElsewhere = false;  // under the mutex, or once the run is over

private:
    static std::pair<dev_t, ino_t> identity(const fs::path& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return {st.st_dev, st.st_ino};
    }
    bool isUnder(int dirfd) const {
        struct stat st {};
        return ::fstat(dirfd, &st) == 0 && std::pair(st.st_dev, st.st_ino) == under_;
    }

    std::thread::id runThread_;
    std::pair<dev_t, ino_t> under_;
    fs::path folder_;
    std::string name_;
    fs::path away_, in_;
    std::atomic<bool> swapped_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
};

class ReadAhead : public EngineFixture {
protected:
    static constexpr int kFolders = 3;
    static constexpr int kFilesPerFolder = 40;

    void SetUp() override {
        for (int f = 0; f < kFolders; ++f)
            for (int i = 0; i < kFilesPerFolder; ++i)
                writeFile(source() / ("d" + std::to_string(f)) / ("f" + std::to_string(i)), std::to_string(i));
    }

    // Runs the job; once the walk has reached its last entry, `whenWalked` is called.
    BackupReport runWatched(FileSystem& fs, const std::function<void()>& whenWalked) {
        int entries = 0;
        const int total = kFolders * (kFilesPerFolder + 1);
        // The copies on one thread: those the workers write the walk must wait for, and it is the
        // reading ahead that these tests hold.
        return restedEngine(fs, systemMountTable(), 1)
            .run(job,
                 [&] {
                     if (++entries == total && whenWalked) whenWalked();
                     return false;
                 },
                 {});
    }
};

}  // namespace

TEST_F(ReadAhead, AWalkNeverWaitsOnASecondThreadThatDoesNotRun) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one CPU: the engine reads on one thread";
    HeldSecondThread initial(std::this_thread::get_id());
    initial.hold();
    BackupReport first = runWatched(initial, [&] { initial.release(); });
    EXPECT_FALSE(initial.walkWaited) << "the walk reached its end only once the second thread was let go";
    EXPECT_GT(initial.held, 0) << "the second thread read nothing: the test shows nothing";
    EXPECT_EQ(first.copied, kFolders * kFilesPerFolder);
    EXPECT_TRUE(first.failed.empty());

    // The re-run, where the second thread also reads the copies: every file is still found unchanged.
    HeldSecondThread again(std::this_thread::get_id());
    again.hold();
    BackupReport second = runWatched(again, [&] { again.release(); });
    EXPECT_FALSE(again.walkWaited);
    EXPECT_GT(again.held, 0);
    EXPECT_EQ(second.scanned, kFolders * kFilesPerFolder);
    EXPECT_EQ(second.copied, 0);
    EXPECT_TRUE(second.failed.empty());

    // And with the second thread free, the same answers.
    HeldSecondThread free(std::this_thread::get_id());
    writeFile(source() / "d1" / "f7", "changed");
    BackupReport third = runWatched(free, {});
    EXPECT_EQ(third.copied, 1);
    EXPECT_EQ(readFile(target() / "d1" / "f7"), "changed");
}

TEST_F(ReadAhead, OnOneCpuEverythingIsReadOnTheRunsOwnThread) {
    cpu_set_t before;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof before, &before), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &before)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
    HeldSecondThread watching(std::this_thread::get_id());
    BackupReport first = runWatched(watching, {});
    BackupReport second = runWatched(watching, {});
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof before, &before), 0);
    EXPECT_EQ(first.copied, kFolders * kFilesPerFolder);
    EXPECT_EQ(second.copied, 0);
    EXPECT_EQ(watching.fromOtherThreads, 0);
}

// The next folders are listed ahead of the walk, and their copies read; a folder or a copy folder that
// another took the place of before the walk came is the walk's to list and read again. Taken on
// trust, the old listing would leave the new folder's files out of the backup, and the other copy
// folder's attributes would pass a stale copy as up to date.
TEST_F(ReadAhead, AFolderListedAheadIsTakenOnlyFromTheVeryFolderTheWalkOpens) {
    if (!FolderReadAhead::worthwhile()) GTEST_SKIP() << "one CPU: the engine reads on one thread";
    struct Case {
        const char* name;
        bool copySide;
    };
    for (const Case& c : {Case{"the folder", false}, Case{"its copy folder", true}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "src");
        fs::remove_all(destination());
        fs::remove_all(dir / "aside");
        fs::create_directories(destination());
        fs::create_directories(dir / "aside");
        writeFile(source() / "a" / "first", "a");
        writeFile(source() / "b" / "new", "new");
        ASSERT_EQ(run().copied, 2);
        if (c.copySide) {
            // The copy now in place looks up to date; the one that comes in its place is stale.
            fs::create_directories(dir / "aside" / "stale");
            writeFile(dir / "aside" / "stale" / "new", "old");
            fs::last_write_time(dir / "aside" / "stale" / "new",
                                fs::last_write_time(target() / "b" / "new") - std::chrono::hours(1));
        } else {
            // The folder now in place holds another file; the one that comes in its place, `new`.
            fs::rename(source() / "b", dir / "aside" / "b");
            writeFile(source() / "b" / "gone", "gone");
            fs::remove_all(target() / "b");
        }
        const fs::path under = c.copySide ? target() : source();
        SwapsAFolderBehindTheReadAhead swapping(std::this_thread::get_id(), under, "b", dir / "aside" / "away",
                                                dir / "aside" / (c.copySide ? "stale" : "b"));
        BackupReport r = run(swapping);
        ASSERT_TRUE(swapping.openedElsewhere) << "nothing listed b ahead: the test shows nothing";
        EXPECT_TRUE(r.failed.empty());
        EXPECT_EQ(r.copied, 1);
        EXPECT_EQ(listTree(target() / "b"), (std::set<std::string>{"new"}));
        EXPECT_EQ(readFile(target() / "b" / "new"), "new");
    }
}
