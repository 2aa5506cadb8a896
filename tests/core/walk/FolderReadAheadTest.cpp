// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a folder's attributes ahead of the walk: what a batch answers is either exactly what the
// walk would read itself or "read it yourself", never a stale or wrong answer; the walk never waits
// on an entry the second thread is in the middle of; and the descriptors batches hold are bounded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "core/fs/ForwardingFileSystem.h"
#include "core/fs/PosixFileSystem.h"
#include "core/walk/FolderReadAhead.h"
#include "core/walk/TreeWalker.h"
#include "support/OpenDescriptors.h"
#include "support/TempDir.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

// The answers as one number for the tables: a result, or kNotRead (no result is ever positive).
constexpr int kNotRead = 1;
int code(const FolderReadAhead::Answer& answer) { return answer.read() ? answer.result : kNotRead; }

Fd openFolder(const fs::path& path) {
    return Fd(systemFileSystem(), ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The real file system as the prefetching thread meets it: its reads can be held, as if the machine
// gave that thread no time, and their ends are told; reads in a given folder can fail.
class SecondThread final : public ForwardingFileSystem {
public:
    int stat(int dirfd, const char* name, struct stat& st) override {
        if (int error = faultFor(dirfd, name)) return -error;
        if (std::this_thread::get_id() != walk_) {
            std::unique_lock lock(mutex_);
            namesReadElsewhere_.emplace_back(name);
            ++heldNow_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !holding_; });
            --heldNow_;
        }
        return ForwardingFileSystem::stat(dirfd, name, st);
    }
    int closeFile(int fd) override {
        const int result = ForwardingFileSystem::closeFile(fd);
        if (std::this_thread::get_id() != walk_) {
            std::lock_guard guard(mutex_);
            ++closedElsewhere_;
            changed_.notify_all();
        }
        return result;
    }

    // `name` in the folder at `folder` answers `error` to every read of its attributes.
    void fail(const fs::path& folder, const std::string& name, int error) {
        struct stat st {};
        ::stat(folder.c_str(), &st);
        faults_[{st.st_dev, st.st_ino, name}] = error;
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
    // Until the second thread is held in a read.
    void awaitHeld() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return heldNow_ > 0; });
    }
    // Until the second thread has closed `count` descriptors: a batch closes its own once it is done.
    void awaitClosed(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closedElsewhere_ >= count; });
    }
    std::vector<std::string> namesReadElsewhere() {
        std::lock_guard guard(mutex_);
        return namesReadElsewhere_;
    }

private:
    int faultFor(int dirfd, const char* name) const {
        struct stat folder {};
        if (faults_.empty() || ::fstat(dirfd, &folder) != 0) return 0;
        auto it = faults_.find({folder.st_dev, folder.st_ino, name});
        return it == faults_.end() ? 0 : it->second;
    }

    std::thread::id walk_ = std::this_thread::get_id();
    std::map<std::tuple<dev_t, ino_t, std::string>, int> faults_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    int heldNow_ = 0;
    std::vector<std::string> namesReadElsewhere_;
    int closedElsewhere_ = 0;
};

class FolderReadAheadTest : public ::testing::Test {
protected:
    fs::path source() const { return dir / "src"; }
    fs::path copy() const { return dir / "copy"; }
    void SetUp() override {
        fs::create_directories(source());
        fs::create_directories(copy());
    }
    TempDir dir;
};

}  // namespace

// Each entry as the listing shows it and as the drive holds it, and what the batch answers for it
// once the second thread has been through the whole folder.
TEST_F(FolderReadAheadTest, AnswersWhatTheDriveHoldsOrLeavesTheEntryToTheWalk) {
    struct Case {
        const char* name;
        unsigned char listedAs;
        int source;  // 0: the entry's own attributes
        int copy;    // 0: the copy's size and time
    };
    writeFile(source() / "copied", "12345");
    writeFile(copy() / "copied", "123");
    setMtime(copy() / "copied", 1'600'000'000, 7);
    writeFile(source() / "new", "n");
    writeFile(source() / "type untold", "u");
    writeFile(copy() / "type untold", "uu");
    writeFile(source() / "refused", "r");
    writeFile(source() / "copy refused", "c");
    writeFile(copy() / "copy refused", "c");
    fs::create_directories(source() / "folder");
    fs::create_symlink("copied", source() / "link");
    fs::create_symlink("copied", source() / "link, type untold");
    const Case cases[] = {
        {"a file and its copy", DT_REG, 0, 0},
        {"a file without a copy", DT_REG, 0, -ENOENT},
        {"a file the listing gives no type", DT_UNKNOWN, 0, 0},
        {"gone since it was listed", DT_REG, -ENOENT, kNotRead},
        // Any other failure is the walk's to meet for itself and to report in its own words.
        {"refused", DT_REG, kNotRead, kNotRead},
        {"copy refused", DT_REG, 0, kNotRead},
        // Folders and links are not read ahead: the walk reads a folder as it enters it.
        {"a folder", DT_DIR, kNotRead, kNotRead},
        {"a link", DT_LNK, kNotRead, kNotRead},
        // Only a file's copy is read: a link is no file, whatever the listing said.
        {"a link, type untold", DT_UNKNOWN, 0, kNotRead},
    };
    const std::map<std::string, std::string> entryOf = {
        {"a file and its copy", "copied"},
        {"a file without a copy", "new"},
        {"a file the listing gives no type", "type untold"},
        {"gone since it was listed", "gone"},
        {"refused", "refused"},
        {"copy refused", "copy refused"},
        {"a folder", "folder"},
        {"a link", "link"},
        {"a link, type untold", "link, type untold"},
    };
    DirectoryListing listing;
    for (const auto& c : cases) listing.add(entryOf.at(c.name), c.listedAs);

    for (const bool withCopies : {true, false}) {
        SCOPED_TRACE(withCopies ? "the copy's folder given" : "no copy's folder");
        SecondThread reads;
        reads.fail(source(), "refused", EACCES);
        reads.fail(copy(), "copy refused", EIO);
        Fd sourceFd = openFolder(source()), copyFd = openFolder(copy());
        FolderReadAhead readAhead(reads);
        auto batch = readAhead.start(sourceFd.get(), withCopies ? copyFd.get() : -1, listing);
        ASSERT_TRUE(batch);
        reads.awaitClosed(withCopies ? 2 : 1);
        for (std::size_t i = 0; i < listing.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.name);
            struct stat st {};
            ASSERT_EQ(code(batch->source(i, st)), c.source);
            if (c.source == 0) {
                struct stat real {};
                ASSERT_EQ(::lstat((source() / entryOf.at(c.name)).c_str(), &real), 0);
                EXPECT_EQ(st.st_ino, real.st_ino);
                EXPECT_EQ(st.st_size, real.st_size);
                EXPECT_EQ(st.st_mode, real.st_mode);
            }
            FolderReadAhead::CopyAttributes copied;
            const int copyResult = code(batch->copy(i, copied));
            if (c.source != 0 || !S_ISREG(st.st_mode)) continue;  // asked only of a file, as the walk asks
            EXPECT_EQ(copyResult, withCopies ? c.copy : kNotRead);
            if (withCopies && c.copy == 0) {
                struct stat real {};
                ASSERT_EQ(::lstat((copy() / entryOf.at(c.name)).c_str(), &real), 0);
                EXPECT_EQ(copied.size, real.st_size);
                EXPECT_EQ(copied.modified.tv_sec, real.st_mtim.tv_sec);
                EXPECT_EQ(copied.modified.tv_nsec, real.st_mtim.tv_nsec);
            }
        }
    }
}

// The second thread reads from the folder's end while the walk goes from its start. The walk that
// meets an entry the other thread has not reached, or is reading at that moment, reads it itself:
// it never sleeps on a thread the machine may not schedule. A folder the walk has left is not read
// any further.
TEST_F(FolderReadAheadTest, TheWalkNeverWaitsAndAnAbandonedFolderIsReadNoFurther) {
    DirectoryListing listing;
    for (const char* name : {"a", "b", "c", "d"}) {
        writeFile(source() / name, name);
        writeFile(copy() / name, name);
        listing.add(name, DT_REG);
    }
    SecondThread reads;
    reads.hold();
    Fd sourceFd = openFolder(source()), copyFd = openFolder(copy());
    FolderReadAhead readAhead(reads);
    auto batch = readAhead.start(sourceFd.get(), copyFd.get(), listing);
    ASSERT_TRUE(batch);
    reads.awaitHeld();  // in the middle of reading the last entry, "d"
    for (const std::size_t i : {std::size_t{0}, listing.size() - 1}) {
        struct stat st {};
        EXPECT_EQ(code(batch->source(i, st)), kNotRead) << listing.name(i);
        FolderReadAhead::CopyAttributes copied;
        EXPECT_EQ(code(batch->copy(i, copied)), kNotRead) << listing.name(i);
    }
    batch->abandon();
    reads.release();
    reads.awaitClosed(2);
    // The entry it was reading, and its copy; "b" and "c", which nobody claimed, are never read.
    EXPECT_EQ(reads.namesReadElsewhere(), (std::vector<std::string>{"d", "d"}));
}

// A folder of folders only has nothing to read ahead; a folder that cannot be opened again is left
// to the walk. Neither holds a descriptor or a place among the batches.
TEST_F(FolderReadAheadTest, NothingToReadOrNoFolderMeansNoBatch) {
    DirectoryListing folders;
    folders.add("one", DT_DIR);
    folders.add("two", DT_DIR);
    DirectoryListing files;
    files.add("f", DT_REG);
    writeFile(source() / "f", "f");
    SecondThread reads;
    FolderReadAhead readAhead(reads);
    Fd sourceFd = openFolder(source());
    const std::size_t opened = openDescriptors();
    for (std::size_t i = 0; i < 2 * FolderReadAhead::kMaxOpenBatches; ++i) {
        EXPECT_FALSE(readAhead.start(sourceFd.get(), -1, folders));
        EXPECT_FALSE(readAhead.start(-1, -1, files));
    }
    EXPECT_EQ(openDescriptors(), opened);
    EXPECT_TRUE(readAhead.start(sourceFd.get(), -1, files));
}

// While the second thread is held, no more than the bound of folders is read ahead at once, each
// holding its own descriptors; once they are done there is room again, and a readAhead that goes
// away with folders still waiting closes theirs.
TEST_F(FolderReadAheadTest, TheFoldersReadAheadAtOnceAreBounded) {
    constexpr std::size_t kBound = FolderReadAhead::kMaxOpenBatches;
    DirectoryListing listing;
    listing.add("f", DT_REG);
    writeFile(source() / "f", "f");
    writeFile(copy() / "f", "f");
    Fd sourceFd = openFolder(source()), copyFd = openFolder(copy());
    const std::size_t before = openDescriptors();
    {
        SecondThread reads;
        FolderReadAhead readAhead(reads);
        reads.hold();
        std::vector<std::shared_ptr<FolderReadAhead::Batch>> batches;
        for (std::size_t i = 0; i < kBound; ++i) {
            batches.push_back(readAhead.start(sourceFd.get(), copyFd.get(), listing));
            ASSERT_TRUE(batches.back()) << i;
        }
        EXPECT_FALSE(readAhead.start(sourceFd.get(), copyFd.get(), listing));
        EXPECT_LE(openDescriptors() - before, 2 * kBound);
        // The walk goes on without them: each entry is left to it.
        for (auto& batch : batches) {
            struct stat st {};
            EXPECT_EQ(code(batch->source(0, st)), kNotRead);
        }
        reads.release();
        reads.awaitClosed(static_cast<int>(2 * kBound));
        std::shared_ptr<FolderReadAhead::Batch> again;
        // The last batch's place is given back just after its descriptors are closed.
        while (!(again = readAhead.start(sourceFd.get(), copyFd.get(), listing))) std::this_thread::yield();

        // Held again, with folders waiting behind the one being read when the readAhead goes.
        reads.awaitClosed(static_cast<int>(2 * kBound + 2));
        reads.hold();
        auto held = readAhead.start(sourceFd.get(), copyFd.get(), listing);
        ASSERT_TRUE(held);
        reads.awaitHeld();
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(readAhead.start(sourceFd.get(), copyFd.get(), listing));
        reads.release();
    }
    EXPECT_EQ(openDescriptors(), before);
}

namespace {

// A drive whose reads wait, as a network share's round trips or a cold disk's seeks: the first read
// takes longer than a read from the cache ever does; every later one waits until as many reads as
// the readAhead has readers are in flight at once, or until the drive's patience runs out.
class WaitingDrive final : public ForwardingFileSystem {
public:
    explicit WaitingDrive(std::size_t inFlight)
        : wanted_(inFlight), patience_(std::chrono::steady_clock::now() + std::chrono::seconds(30)) {}
    int stat(int dirfd, const char* name, struct stat& st) override {
        std::unique_lock lock(mutex_);
        if (first_) {
            first_ = false;
            lock.unlock();
            std::this_thread::sleep_for(10 * FolderReadAhead::kSlowRead);
            return ForwardingFileSystem::stat(dirfd, name, st);
        }
        ++inFlight_;
        most_ = std::max(most_, inFlight_);
        changed_.notify_all();
        changed_.wait_until(lock, patience_, [this] { return most_ >= wanted_; });
        --inFlight_;
        lock.unlock();
        return ForwardingFileSystem::stat(dirfd, name, st);
    }
    std::size_t most() {
        std::lock_guard guard(mutex_);
        return most_;
    }

private:
    const std::size_t wanted_;
    const std::chrono::steady_clock::time_point patience_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool first_ = true;
    std::size_t inFlight_ = 0;
    std::size_t most_ = 0;
};

}  // namespace

// Once a read has waited for the drive, every reader joins in: the drive is given as many requests
// at once as there are readers, while the batch's answers stay exact.
TEST_F(FolderReadAheadTest, ReadsThatWaitForTheDriveAreMadeSeveralAtOnce) {
    constexpr std::size_t kEntries = 4 * FolderReadAhead::kReaders;
    DirectoryListing listing;
    for (std::size_t i = 0; i < kEntries; ++i) {
        const std::string name = "f" + std::to_string(100 + i);
        writeFile(source() / name, name);
        listing.add(name, DT_REG);
    }
    WaitingDrive drive(FolderReadAhead::kReaders);
    Fd sourceFd = openFolder(source());
    const std::size_t before = openDescriptors();
    {
        FolderReadAhead readAhead(drive);
        auto batch = readAhead.start(sourceFd.get(), -1, listing);
        ASSERT_TRUE(batch);
        // Its descriptor is closed once every entry has been read.
        while (openDescriptors() > before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(drive.most(), FolderReadAhead::kReaders);
        for (std::size_t i = 0; i < kEntries; ++i) {
            struct stat st {};
            ASSERT_EQ(code(batch->source(i, st)), 0) << i;
            EXPECT_EQ(st.st_size, 4);
        }
    }
}

// Readers list the next folders, each through its parent's descriptors and listing, while the walk
// takes some of those listings, passes over others and leaves folders whose listings are still being
// made. What the walk reports is exactly what a walk alone reports, and under ThreadSanitizer no
// reader's look at the parent races with the walk or another reader.
TEST_F(FolderReadAheadTest, FoldersListedAheadWhileTheWalkTakesAndPassesThemAreExact) {
    for (int a = 0; a < 12; ++a)
        for (int b = 0; b < 5; ++b) {
            const fs::path folder = source() / ("d" + std::to_string(a)) / ("s" + std::to_string(b));
            for (int f = 0; f < 3; ++f) writeFile(folder / ("f" + std::to_string(f)), std::to_string(a * b + f));
            fs::create_directories(folder / "empty");
        }
    // The walk passes over every folder whose name ends in 3, listed ahead or not.
    auto passesOver = [](std::string_view path) { return !path.empty() && path.back() == '3'; };
    auto walkAll = [&](FolderReadAhead* ahead, std::size_t* taken) {
        std::vector<std::pair<std::string, off_t>> seen;
        TreeWalker walk(systemFileSystem(), openFolder(source()));
        if (ahead) {
            walk.readAhead([&](int folderFd, const DirectoryListing& listing) {
                return ahead->start(folderFd, -1, listing, walk.relativePath());
            });
            walk.listedAhead([&](ReadAheadFolder& parent, std::size_t index, int folderFd,
                                 DirectoryListing& listing) -> std::shared_ptr<ReadAheadFolder> {
                auto batch = ahead->take(parent, index, folderFd, -1, listing);
                if (batch) ++*taken;
                return batch;
            });
        }
        EXPECT_EQ(walk.open(), 0);
        while (walk.next()) {
            seen.emplace_back(walk.relativePath(), walk.isDirectory() ? -1 : walk.attributes().st_size);
            if (walk.isDirectory() && passesOver(walk.relativePath())) walk.skipDescendants();
            // A walk slower than the readers, now and then, so that some listings are ready for it.
            if (walk.isDirectory() && walk.depth() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return seen;
    };
    const auto alone = walkAll(nullptr, nullptr);
    std::size_t taken = 0;
    for (int round = 0; round < 5; ++round) {
        FolderReadAhead ahead(systemFileSystem());
        ahead.listFoldersAhead([](int, std::string_view, DirectoryListing&) { return std::size_t{0}; },
                               [](std::string_view, std::string_view name) { return name != "empty"; });
        EXPECT_EQ(walkAll(&ahead, &taken), alone) << "round " << round;
    }
    EXPECT_GT(taken, 0u) << "no listing made ahead was taken: the test shows nothing";
}
