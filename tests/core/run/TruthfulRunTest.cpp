// SPDX-License-Identifier: GPL-3.0-or-later
// Runs that could otherwise report a backup they did not make, or reach outside the copy folder.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "core/fs/ForwardingFileSystem.h"
#include "core/lang/Translate.h"
#include "support/EngineFixture.h"
#include "support/FaultyFileSystem.h"
#include "support/RestedEngine.h"
#include "support/Shell.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

// The real file system, but the copy's attributes are read ahead slowly, as on a busy machine
// where the second thread is rarely scheduled: the walk then runs far ahead of it.
class LaggingReadAhead final : public ForwardingFileSystem {
public:
    // Only stat and closeFile are slowed. Both forward the call unchanged, so the run gets the
    // real results and only the timing between threads differs.
    int stat(int dirfd, const char* name, struct stat& st) override {
        lag();
        return ForwardingFileSystem::stat(dirfd, name, st);
    }
    int closeFile(int fd) override {
        lag();
        return ForwardingFileSystem::closeFile(fd);
    }

private:
    // The constructing thread passes straight through. A call from any other thread first sleeps 2
    // ms, so the faster the walk goes, the further the reading ahead falls behind.
    void lag() const {
        if (std::this_thread::get_id() != walker_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Taken when the object is built, so build it on the thread that then calls run(); otherwise
    // the walk itself would be slowed.
    std::thread::id walker_ = std::this_thread::get_id();
};

// Calls `meddle` with the source file's name just before its content is copied.
class Meddling final : public ForwardingFileSystem {
public:
    explicit Meddling(std::function<void()> meddle) : meddle_(std::move(meddle)) {}
    // By now the source is already open as `from`, so whatever meddle_ does to the file happens
    // under an open descriptor, after the run has decided to copy it. It is called for each
    // copyContent, not once per object.
    int copyContent(int from, int to, std::int64_t length) override {
        meddle_();
        return ForwardingFileSystem::copyContent(from, to, length);
    }

private:
    std::function<void()> meddle_;
};

// Lowers the limit on open descriptors for the whole process, every thread included, and puts the
// old one back when it goes out of scope.
class ScopedFileLimit {
public:
    explicit ScopedFileLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_NOFILE, &old_);
        // Only the soft limit changes. The hard one is kept from old_, so the destructor can raise
        // the soft limit again without extra rights.
        struct rlimit low = old_;
        low.rlim_cur = limit;
        ::setrlimit(RLIMIT_NOFILE, &low);
    }
    ~ScopedFileLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }

private:
    struct rlimit old_;
};

// Each step opens the child through its parent's descriptor and then closes the parent. The path
// handed to the kernel is just "d" at whatever depth, and no more than two of these descriptors
// are open at once.
void makeFolderChain(const fs::path& top, int depth) {
    fs::create_directories(top);
    int fd = ::open(top.c_str(), O_DIRECTORY);
    for (int i = 0; i < depth; ++i) {
        ::mkdirat(fd, "d", 0755);
        int next = ::openat(fd, "d", O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    ::close(fd);
}

// Uses lstat, so a link is not followed. The mask drops the file type but keeps the set-id and
// sticky bits next to the permissions; a path that is not there gives 0, because st starts zeroed.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

std::string changedText() { return L("File đã thay đổi trong lúc đang chép"); }

}  // namespace

class TruthfulRun : public EngineFixture {};

// Each shape sits between "a-big" and "z-new" by name. The first run makes the copy, then a second
// one, lagging and short of descriptors, has to find the 100 files added since.
TEST_F(TruthfulRun, ReadingAheadNeverCostsAFolder) {
    struct Shape {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Shape shapes[] = {
        {"a thousand folders without a file",
         [](const fs::path& root) {
             for (int i = 0; i < 1000; ++i) fs::create_directories(root / "m" / ("e" + std::to_string(i)) / "x");
         }},
        {"a chain 1200 folders deep", [](const fs::path& root) { makeFolderChain(root / "m", 1200); }},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        // Both shapes use the same two folders, so source and copy are cleared before each.
        fs::remove_all(source());
        fs::remove_all(target());
        for (int i = 0; i < 300; ++i) writeFile(source() / "a-big" / ("f" + std::to_string(i)), "x");
        shape.make(source());
        run();
        for (int i = 0; i < 100; ++i) writeFile(source() / "z-new" / ("n" + std::to_string(i)), "new");

        LaggingReadAhead lagging;
        BackupReport r;
        {
            // The limit holds only for this inner block, so the checks below have the normal one
            // again. 256 is below both the 300 files of "a-big" and the folder count of either
            // shape.
            ScopedFileLimit limit(256);
            r = run(lagging);
        }
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(r.failed.empty()) << r.failed.size() << " failed, first: " << r.failed.front();
        // Exactly the new files: the 300 in "a-big" were copied by the first run and must not be
        // counted again.
        EXPECT_EQ(r.copied, 100);
        EXPECT_TRUE(fs::exists(target() / "z-new" / "n99"));
    }
}

// Whatever the reason the drive gives, copies that never reached it are no backup.
TEST_F(TruthfulRun, AnyFailureOfTheFinalWriteBackIsAnError) {
    writeFile(source() / "a.txt", "a");
    for (int error : {EROFS, EIO, ENOSPC, EDQUOT, EBADF}) {
        SCOPED_TRACE(errorText(error));
        // A new object for each error, so that a fault set in one round does not carry over. The
        // copy folder is not cleared, so later rounds start from what the failed one left and must
        // still throw.
        FaultyFileSystem faulty;
        faulty.fail(FaultyFileSystem::Op::syncFileSystem, "", error);
        try {
            run(faulty);
            // Reached only if run() returns. ADD_FAILURE does not end the test, so the remaining
            // errors are still tried.
            ADD_FAILURE() << "a run whose copies did not reach the drive must not report success";
        } catch (const FileSystemError& e) {
            // The message is compared whole: the copy folder, a colon and the system's reason, for
            // example the text for EIO.
            EXPECT_EQ(std::string(e.what()), target().string() + ": " + errorText(error));
        }
    }
}

TEST_F(TruthfulRun, ADriveTurnedReadOnlyUnderTheRunIsNoBackup) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a drive image needs root";
    const fs::path image = dir / "drive.img", mountPoint = destination() / "drive";
    fs::create_directories(mountPoint);
    // The steps are chained with &&, so "ok" is printed only after the mount worked. The option
    // errors=remount-ro makes ext4 turn read-only at its first error, which is the state this test
    // needs.
    std::string made = shell("truncate -s 32M '" + image.string() + "' && mkfs.ext4 -q -F '" + image.string() +
                             "' >/dev/null 2>&1 && mount -o loop,errors=remount-ro '" + image.string() + "' '" +
                             mountPoint.string() + "' 2>&1 && echo ok");
    if (made.find("ok") == std::string::npos) GTEST_SKIP() << "cannot mount a loop device here: " << made;
    // findmnt names the loop device and ends with a newline, trimmed below. The last part of the
    // name picks the folder in /sys: /dev/loop0 leads to /sys/fs/ext4/loop0/trigger_fs_error.
    std::string device = shell("findmnt -no SOURCE '" + mountPoint.string() + "'");
    while (!device.empty() && device.back() == '\n') device.pop_back();
    const fs::path trigger = fs::path("/sys/fs/ext4") / fs::path(device).filename() / "trigger_fs_error";
    // GTEST_SKIP returns from the test, so the drive has to be unmounted before it.
    if (!fs::exists(trigger)) {
        ::umount2(mountPoint.c_str(), MNT_DETACH);
        GTEST_SKIP() << "this kernel cannot raise an ext4 error on demand (" << trigger << ")";
    }
    job.destination = mountPoint;
    for (int i = 0; i < 20; ++i) writeFile(source() / ("f" + std::to_string(i)), std::string(4096, 'x'));

    bool raised = false;
    try {
        // The progress callback raises the error once five of the 20 files are copied, so the
        // drive turns read-only in the middle of the run.
        restedEngine().run(job, {}, [&](std::int64_t copied, const std::string&) {
            if (copied == 5) writeFile(trigger, "1");
        });
    } catch (const std::exception&) {
        // Only noted here, so that the unmount below happens whether or not the run threw, and
        // before anything is checked.
        raised = true;
    }
    ::umount2(mountPoint.c_str(), MNT_DETACH);
    EXPECT_TRUE(raised) << "the run reported its copies as made on a drive that turned read-only";
}

TEST_F(TruthfulRun, AFileChangedWhileCopiedIsNotPutInPlace) {
    const fs::path file = source() / "log.txt";
    struct Case {
        const char* name;
        std::function<void()> meddle;
    };
    // Appending changes the size. Writing "X" over the first byte leaves "second version\n" at 15
    // bytes, so a comparison of sizes alone would miss it.
    const Case cases[] = {
        {"grows",
         [&] {
             std::FILE* f = std::fopen(file.c_str(), "a");
             std::fputs("more lines\n", f);
             std::fclose(f);
         }},
        {"patched in place",
         [&] {
             int fd = ::open(file.c_str(), O_WRONLY);
             EXPECT_EQ(::pwrite(fd, "X", 1, 0), 1);
             ::close(fd);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file, "first version\n");
        // The first version gets an old time, so the rewrite below differs from it in time as well
        // as in size (14 bytes against 15).
        setMtime(file, 1'600'000'000);
        run();
        writeFile(file, "second version\n");

        Meddling meddling(c.meddle);
        BackupReport r = run(meddling);
        EXPECT_EQ(r.copied, 0);
        EXPECT_EQ(r.failed, (std::vector<FailedItem>{{"log.txt", changedText()}}));
        // The copy from the earlier run must still be there whole: neither the second version nor
        // a mix of the two may replace it.
        EXPECT_EQ(readFile(target() / "log.txt"), "first version\n");
        EXPECT_FALSE(hasTempFile(target()));

        // Left alone, the next run takes the file as it now is.
        BackupReport again = run();
        EXPECT_EQ(again.copied, 1);
        EXPECT_EQ(readFile(target() / "log.txt"), readFile(file));
    }
}

// The 3 MiB file cannot fit in 1 MiB, but the five others come to 250,000 bytes together and do.
// They fit only if the big file's partial copy is removed before they are written.
TEST_F(TruthfulRun, AFileThatNoLongerFitsLeavesRoomForTheNext) {
    writeFile(source() / "a-big.bin", std::string(3 << 20, 'b'));
    for (char c = 'b'; c <= 'f'; ++c) writeFile(source() / (std::string(1, c) + ".txt"), std::string(50000, c));
    const std::vector<FailedItem> expected{{"a-big.bin", errorText(ENOSPC)}};

    // A drive that holds 1 MiB: the big file's partial copy would take all of it.
    FaultyFileSystem injected;
    injected.diskFillsAt(1 << 20);
    BackupReport r = run(injected);
    EXPECT_EQ(r.failed, expected);
    EXPECT_EQ(r.copied, 5);
    EXPECT_FALSE(hasTempFile(target()));

    // The injected half above has run for every user by now; only the repeat on a real full drive
    // needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small drive needs root";
    const fs::path drive = destination() / "small";
    fs::create_directories(drive);
    ASSERT_EQ(::mount("none", drive.c_str(), "tmpfs", 0, "size=1m"), 0);
    job.destination = drive;
    r = run();
    // Looked up while the drive is still mounted: a tmpfs loses its content at the unmount, and
    // the check would then find nothing whatever the run had left.
    const bool leftover = hasTempFile(target());
    ::umount2(drive.c_str(), MNT_DETACH);
    EXPECT_EQ(r.failed, expected);
    EXPECT_EQ(r.copied, 5);
    EXPECT_FALSE(leftover);
}

// The bind mount shows the source's "sub" at dir/mnt, so a copy written to mnt/Docs also appears
// as sub/Docs inside the source. Without passing it over, the run would copy its own copy.
TEST_F(TruthfulRun, TheCopyFolderSeenFromInsideTheSourceIsPassedOver) {
    if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
    writeFile(source() / "a.txt", "a");
    writeFile(source() / "sub" / "inner.txt", "i");
    const fs::path mountPoint = dir / "mnt";
    fs::create_directories(mountPoint);
    ASSERT_EQ(::mount((source() / "sub").c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr), 0);
    job.destination = mountPoint;  // the copy folder lands in the source's own "sub"

    BackupReport first, second;
    // An exception is recorded instead of leaving the test, so the unmount below is reached in any
    // case.
    EXPECT_NO_THROW(first = run());
    EXPECT_NO_THROW(second = run());
    ::umount2(mountPoint.c_str(), MNT_DETACH);
    EXPECT_TRUE(first.failed.empty());
    EXPECT_EQ(first.copied, 2);
    // By the second run the source really does contain the first copy, and still nothing counts as
    // new.
    EXPECT_EQ(second.copied, 0);
    EXPECT_EQ(readFile(source() / "sub" / "Docs" / "sub" / "inner.txt"), "i");
    EXPECT_FALSE(fs::exists(source() / "sub" / "Docs" / "sub" / "Docs"));
}

TEST_F(TruthfulRun, TheCopyIsNoMoreOpenThanTheSource) {
    writeFile(source() / "private" / "diary.txt", "d");
    writeFile(source() / "readonly" / "r.txt", "r");
    writeFile(source() / "team" / "t.txt", "t");
    ::chmod(source().c_str(), 0750);
    ::chmod((source() / "private").c_str(), 0700);
    ::chmod((source() / "team").c_str(), 0770);

    // The copy's folders exist already, as a version before this one made them.
    fs::create_directories(target() / "private");
    ::chmod((target() / "private").c_str(), 0755);
    ::chmod((source() / "readonly").c_str(), 0555);
    // "readonly" is 0555 only during the run. It gets its write bit back right after, since a
    // plain user could not delete r.txt from it at cleanup.
    BackupReport r = run();
    ::chmod((source() / "readonly").c_str(), 0755);

    EXPECT_TRUE(r.failed.empty());
    EXPECT_EQ(r.copied, 3);
    EXPECT_EQ(modeOf(target()), 0750u);
    // The folder stood at 0755 before the run, so an existing folder is narrowed too, not only a
    // new one.
    EXPECT_EQ(modeOf(target() / "private"), 0700u);
    // 0555 with the owner's write bit, 0200, added gives 0755.
    EXPECT_EQ(modeOf(target() / "readonly"), 0755u);  // the owner can still fill it
    EXPECT_EQ(modeOf(target() / "team"), 0770u);

    ::chmod((source() / "team").c_str(), 0700);
    // No file has changed here, only a folder's mode, and that alone must reach the copy.
    run();
    EXPECT_EQ(modeOf(target() / "team"), 0700u);
}

TEST_F(TruthfulRun, SetIdBitsNeedTheSameOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
    writeFile(source() / "theirs", "#!/bin/sh\n");
    writeFile(source() / "mine", "#!/bin/sh\n");
    // The owner is changed before the mode: on Linux, chown clears the set-id bits of an
    // executable file, so the other order would lose what the test is about. 06755 is set-user-id
    // and set-group-id on top of 0755.
    ASSERT_EQ(::chown((source() / "theirs").c_str(), 1234, 1234), 0);
    ::chmod((source() / "theirs").c_str(), 06755);
    ::chmod((source() / "mine").c_str(), 06755);
    run();
    EXPECT_EQ(modeOf(target() / "theirs"), 0755u);  // would otherwise run with root's rights
    EXPECT_EQ(modeOf(target() / "mine"), 06755u);
}

TEST_F(TruthfulRun, HolesStayHoles) {
    struct Place {
        const char* name;
        bool needsRoot;
    };
    for (const Place place : {Place{"the same drive", false}, Place{"another drive", true}}) {
        SCOPED_TRACE(place.name);
        // Goes on instead of skipping, so that the result on the same drive still counts for a
        // plain user.
        if (place.needsRoot && ::geteuid() != 0) continue;
        fs::remove_all(destination());
        fs::create_directories(destination());
        if (place.needsRoot) {
            // 64 MiB cannot hold the gigabyte that filled-in holes would take, so such a copy
            // would fail outright here.
            ASSERT_EQ(::mount("none", destination().c_str(), "tmpfs", 0, "size=64m"), 0);
        }
        const fs::path file = source() / "disk.img";
        {
            int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            // Four bytes at the start and six at 100 MiB; the ftruncate below only sets the
            // length, so the rest is holes.
            ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
            ASSERT_EQ(::pwrite(fd, "middle", 6, 100 << 20), 6);
            ASSERT_EQ(::ftruncate(fd, 1LL << 30), 0);  // a 1 GiB file that holds ten bytes
            ::close(fd);
        }
        BackupReport r = run();
        // The size and the bytes are read from the copy before the unmount takes it away; the
        // checks follow after it.
        struct stat copy {};
        ::stat((target() / "disk.img").c_str(), &copy);
        std::string middle(6, '\0');
        int fd = ::open((target() / "disk.img").c_str(), O_RDONLY);
        EXPECT_EQ(::pread(fd, middle.data(), 6, 100 << 20), 6);
        ::close(fd);
        if (place.needsRoot) ::umount2(destination().c_str(), MNT_DETACH);
        EXPECT_TRUE(r.failed.empty());
        EXPECT_EQ(copy.st_size, 1LL << 30);
        // st_blocks counts units of 512 bytes whatever the file system's block size: two blocks of
        // 4 KiB are 16 units, or 8192 bytes, far under the 1 MiB allowed.
        EXPECT_LT(copy.st_blocks * 512, 1 << 20);
        EXPECT_EQ(middle, "middle");
    }
}

TEST_F(TruthfulRun, AttributesOfAReadOnlyFileSurviveForAUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    writeFile(source() / "ro.txt", "r");
    if (::setxattr((source() / "ro.txt").c_str(), "user.tag", "blue", 4, 0) != 0)
        GTEST_SKIP() << "this file system keeps no user attributes";
    ::chmod((source() / "ro.txt").c_str(), 0444);
    // The whole tree goes to the user the child will become, so that it can read the source, write
    // the copy and keep the file's mode.
    ASSERT_EQ(shell("chown -R 65534:65534 '" + dir.path().string() + "' && echo ok"), "ok\n");

    // Giving up root cannot be undone, so only a child does it; the parent keeps its rights for
    // the checks and the tests that follow.
    pid_t child = ::fork();
    // The child must leave through _exit, or it would carry on with the test program and clean up
    // the parent's folder. Its code tells the parent what happened: 2 for rights not given up, 3
    // for a run that threw, 0 for success. The group goes first, because after setuid the right to
    // change it is gone.
    if (child == 0) {
        // A plain user cannot set attributes on a file it may not write: the mode has to come last.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        try {
            restedEngine().run(job);
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // Zeroed and longer than the value: getxattr writes four bytes with no terminator, and the
    // string comparison below needs one.
    char tag[8] = {};
    EXPECT_EQ(::getxattr((target() / "ro.txt").c_str(), "user.tag", tag, sizeof tag), 4);
    EXPECT_STREQ(tag, "blue");
    EXPECT_EQ(modeOf(target() / "ro.txt"), 0444u);
}

// The copy folder exists before the first run but holds only a temporary file of the tool's own.
// That must not count as someone else's content: the folder gets this job's marker, and mirroring
// is not held back.
TEST_F(TruthfulRun, OurOwnLeftoverDoesNotMakeANewCopyShared) {
    writeFile(source() / "a.txt", "a");
    writeFile(target() / ".vekbackup-tmp-6F1C2A3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B", "half a file");
    job.mirrorDeletions = true;
    BackupReport r = run();
    EXPECT_EQ(readFile(target() / ".vekbackup-id"), job.id.toString() + "\n");
    EXPECT_FALSE(r.mirrorSkip.has_value());
    EXPECT_FALSE(hasTempFile(target()));
}
