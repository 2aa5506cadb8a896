// SPDX-License-Identifier: GPL-3.0-or-later
// A copy passes the next run's changed-file test only once its content is the source's, whole and
// on the drive; and a copy that was whole before a run stays whole until its replacement is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/fs/PosixFileSystem.h"
#include "support/DriveJob.h"
#include "support/EngineFixture.h"
#include "support/FaultyFileSystem.h"
#include "support/RestedEngine.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct timespec mtimeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

BackupEngine engineAt(TimePoint now) {
    return BackupEngine(systemFileSystem(), systemMountTable(), [now] { return now; });
}

}  // namespace

using WholeCopies = EngineFixture;

TEST_F(WholeCopies, AFileChangedMomentsBeforeItsCopyIsCopiedAgainOnceAtRest) {
    const TimePoint now = Clock::now();
    writeFile(source() / "busy.db", "written just now");
    writeFile(source() / "old.txt", "at rest");
    setMtime(source() / "old.txt", 1'600'000'000);
    // Ahead of the clock (a camera's wrong date): set, not stamped by a write in progress.
    writeFile(source() / "future.txt", "from a wrong clock");
    setMtime(source() / "future.txt",
             std::chrono::duration_cast<std::chrono::seconds>((now + 24h).time_since_epoch()).count());

    BackupReport first = engineAt(now).run(job);
    EXPECT_EQ(first.copied, 3);
    EXPECT_EQ(readFile(target() / "busy.db"), "written just now");
    EXPECT_FALSE(sameTime(mtimeOf(target() / "busy.db"), mtimeOf(source() / "busy.db")));

    BackupReport later = engineAt(now + 1min).run(job);
    EXPECT_EQ(later.copied, 1);
    EXPECT_TRUE(sameTime(mtimeOf(target() / "busy.db"), mtimeOf(source() / "busy.db")));
    EXPECT_EQ(engineAt(now + 2min).run(job).copied, 0);
}

// One write of many megabytes (a virtual machine's disk, a database) takes its time, and the file's
// time is stamped when it starts: a copy made meanwhile holds old and new bytes under a time that
// never moves again. Whether or not a try tears the copy, a later run must leave it whole.
TEST_F(WholeCopies, ACopyMadeDuringALargeWriteIsNeverTrusted) {
    constexpr std::size_t kBytes = std::size_t{64} << 20;
    const std::string before(kBytes, 'o'), after(kBytes, 'n');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::string name = "disk" + std::to_string(attempt) + ".img";
        const fs::path file = source() / name;
        writeFile(file, before);
        setMtime(file, 1'600'000'000);
        ASSERT_EQ(restedEngine().run(job).copied, 1);

        const int fd = ::open(file.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        std::atomic<bool> writing{false};
        std::thread writer([&] {
            writing = true;
            EXPECT_EQ(::pwrite(fd, after.data(), kBytes, 0), static_cast<ssize_t>(kBytes));
        });
        while (!writing) std::this_thread::yield();
        (void)BackupEngine().run(job);  // the machine's own clock: the write has only just begun
        writer.join();
        ::close(fd);

        (void)restedEngine().run(job);
        EXPECT_TRUE(readFile(target() / name) == after) << "attempt " << attempt;
    }
}

TEST_F(WholeCopies, AFailedFlushLeavesOldCopiesWholeAndNothingTrusted) {
    writeFile(source() / "a.txt", "alpha-1");
    writeFile(source() / "sub" / "b.txt", "bravo-1");
    for (const char* name : {"a.txt", "sub/b.txt"}) setMtime(source() / name, 1'600'000'000);
    ASSERT_EQ(restedEngine().run(job).copied, 2);

    writeFile(source() / "a.txt", "alpha-2");
    writeFile(source() / "sub" / "c.txt", "charlie");
    for (const char* name : {"a.txt", "sub/c.txt"}) setMtime(source() / name, 1'600'000'100);
    FaultyFileSystem faulty;
    faulty.fail(FaultyFileSystem::Op::syncFileSystem, "", EIO);
    EXPECT_THROW(restedEngine(faulty).run(job), FileSystemError);
    // The drive may have kept nothing of what it was sent: the old copy is still the one by its name,
    // and the new file's copy, if named, does not carry its source's time.
    EXPECT_EQ(readFile(target() / "a.txt"), "alpha-1");
    if (fs::exists(target() / "sub" / "c.txt")) {
        EXPECT_FALSE(sameTime(mtimeOf(target() / "sub" / "c.txt"), mtimeOf(source() / "sub" / "c.txt")));
    }

    BackupReport after = restedEngine().run(job);
    EXPECT_EQ(after.copied, 2);
    EXPECT_TRUE(after.failed.empty());
    EXPECT_EQ(readFile(target() / "a.txt"), "alpha-2");
    EXPECT_EQ(readFile(target() / "sub" / "c.txt"), "charlie");
    EXPECT_FALSE(hasTempFile(target()));
}

// Replacements wait beside their old copies until they are on the disk; on a drive with room for
// only one of them at a time, the waiting ones are put in place, freeing the old copies, and the
// copy that found the drive full is tried again.
TEST_F(WholeCopies, AFullDriveFirstPutsTheWaitingReplacementsInPlace) {
    constexpr int kFiles = 10;
    constexpr std::size_t kSize = 64 << 10;
    auto writeAll = [&](char fill, long long seconds) {
        for (int i = 0; i < kFiles; ++i) {
            writeFile(source() / ("f" + std::to_string(i)), std::string(kSize, fill));
            setMtime(source() / ("f" + std::to_string(i)), seconds);
        }
    };
    writeAll('a', 1'600'000'000);
    FaultyFileSystem faulty;
    ASSERT_EQ(restedEngine(faulty).run(job).copied, kFiles);

    faulty.diskFillsAt(kFiles * kSize + kSize + kSize / 2);
    writeAll('b', 1'600'000'100);
    BackupReport report = restedEngine(faulty).run(job);
    EXPECT_TRUE(report.failed.empty()) << report.failed.front();
    EXPECT_EQ(report.copied, kFiles);
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(readFile(target() / ("f" + std::to_string(i))), std::string(kSize, 'b'));
    EXPECT_FALSE(hasTempFile(target()));
}

namespace {

// Counts the flushes of single files and of whole file systems.
class CountingFlushes final : public ForwardingFileSystem {
public:
    int syncFile(int fd) override {
        ++files;
        return ForwardingFileSystem::syncFile(fd);
    }
    int syncFileSystem(int fd) override {
        ++fileSystems;
        return ForwardingFileSystem::syncFileSystem(fd);
    }
    int files = 0, fileSystems = 0;
};

class FlushesOnDrive : public DriveJobTest<DriveKind> {};

}  // namespace

// A FUSE driver hears nothing of a flush of its whole file system: there, each copy and each folder
// it was named in is flushed through the driver before the run reports. On a kernel drive one flush
// of the whole drive serves every copy.
TEST_P(FlushesOnDrive, EveryCopyIsFlushedWhereTheDriverHearsIt) {
    for (const char* name : {"a.txt", "sub/b.txt", "sub/deeper/c.txt"}) {
        writeFile(job.source / name, name);
        setMtime(job.source / name, 1'600'000'000);
    }
    CountingFlushes counting;
    BackupReport report = restedEngine(counting).run(job);
    EXPECT_EQ(report.copied, 3);
    if (GetParam() == DriveKind::ext4) {
        EXPECT_EQ(counting.files, 0);
        EXPECT_GE(counting.fileSystems, 1);
    } else {
        // The content before the copy is named or dated, then the name and date, for each copy.
        EXPECT_GE(counting.files, 2 * report.copied);
    }
    EXPECT_EQ(restedEngine(counting).run(job).copied, 0);
}

INSTANTIATE_TEST_SUITE_P(Drives, FlushesOnDrive,
                         ::testing::Values(DriveKind::ext4, DriveKind::exfat, DriveKind::fat, DriveKind::ntfs),
                         ::testing::PrintToStringParamName());
