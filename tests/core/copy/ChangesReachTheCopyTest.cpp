// SPDX-License-Identifier: GPL-3.0-or-later
// Every change of the source reaches the copy, on the drives people use, and only what changed: a
// file made private is private on the stick too, without its content written again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/fs/DestinationTimes.h"
#include "core/fs/PosixFileSystem.h"
#include "core/run/BackupEngine.h"
#include "support/DriveJob.h"
#include "support/LoopMount.h"
#include "support/RestedEngine.h"
#include "support/TempDir.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

struct ModeDrive {
    DriveKind kind;
    bool keepsModes;  // whether a file's permission bits are its own on this drive
};

void PrintTo(const ModeDrive& drive, std::ostream* out) { *out << LoopMount::name(drive.kind); }

class ChangesReachTheCopy : public DriveJobTest<ModeDrive> {};

struct stat statOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

}  // namespace

TEST_P(ChangesReachTheCopy, APermissionChangeAloneReachesTheCopy) {
    const ModeDrive drive = GetParam();
    const fs::path file = job.source / "private.txt";
    writeFile(file, "not for everyone");
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    setMtime(file, 1'600'000'000);
    writeFile(job.source / "other.txt", "left as it is");
    ASSERT_EQ(::chmod((job.source / "other.txt").c_str(), 0644), 0);
    setMtime(job.source / "other.txt", 1'600'000'000);
    ASSERT_TRUE(restedEngine().run(job).failed.empty());
    const struct stat before = statOf(job.target() / "private.txt");

    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const BackupReport report = restedEngine().run(job);
        EXPECT_TRUE(report.failed.empty()) << report.failed.front();
        EXPECT_EQ(report.copied, 0);
        EXPECT_EQ(report.versions.kept, 0);
        const struct stat after = statOf(job.target() / "private.txt");
        // The same file, not a new copy: where inode numbers last (the FUSE drivers of exFAT and FAT
        // number files afresh when the kernel forgets them, which a busy machine makes it do).
        if (drive.kind == DriveKind::ext4 || drive.kind == DriveKind::ntfs) {
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
        EXPECT_EQ(readFile(job.target() / "private.txt"), "not for everyone");
        if (drive.keepsModes) {
            EXPECT_EQ(after.st_mode & 07777, 0600u);
            EXPECT_EQ(statOf(job.target() / "other.txt").st_mode & 07777, 0644u);
        }
    }
}

long long mtimeNs(const fs::path& path) {
    const struct stat st = statOf(path);
    return st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
}

// Within what the drive keeps of a time (two seconds on FAT).
void expectSameTime(const fs::path& copy, const fs::path& source) {
    EXPECT_LE(std::llabs(mtimeNs(copy) - mtimeNs(source)), 2'000'000'000LL) << copy;
}

// A file saved a moment before the run: its copy may not be trusted at once, but once the file has
// settled and the copy is seen to hold it, the copy carries the file's own time before the run ends
// (never the provisional one, a day off, that a restore would bring back), and the next run has
// nothing to do and keeps no older version of what is the same file.
TEST_P(ChangesReachTheCopy, AFileSavedMomentsBeforeTheRunEndsWithItsOwnTime) {
    const fs::path file = job.source / "fresh.txt";
    writeFile(file, "saved just now");
    writeFile(job.source / "old.txt", "saved long ago");
    setMtime(job.source / "old.txt", 1'600'000'000);
    BackupEngine engine(systemFileSystem(), systemMountTable(), [] { return Clock::now(); });
    const BackupReport first = engine.run(job);
    EXPECT_TRUE(first.failed.empty()) << first.failed.front();
    EXPECT_EQ(first.copied, 2);
    expectSameTime(job.target() / "fresh.txt", file);
    expectSameTime(job.target() / "old.txt", job.source / "old.txt");

    const BackupReport second = engine.run(job);
    EXPECT_EQ(second.copied, 0);
    EXPECT_EQ(second.versions.kept, 0);
    EXPECT_EQ(readFile(job.target() / "fresh.txt"), "saved just now");
}

// A copy left with its provisional time (its run ended before the file settled) is copied again by
// the next run, which keeps it as an older version only where it is not the file's content: never
// the same file once more, dated a day before it was written.
TEST_P(ChangesReachTheCopy, RecopyingAProvisionalCopyKeepsNoVersionOfTheSameFile) {
    const long long modified = 1'600'000'000;
    writeFile(job.source / "same.txt", "the same bytes");
    writeFile(job.source / "torn.txt", "the whole file");
    for (const char* name : {"same.txt", "torn.txt"}) setMtime(job.source / name, modified);
    ASSERT_TRUE(restedEngine().run(job).failed.empty());
    writeFile(job.target() / "torn.txt", std::string("the whole f\0\0\0", 14));
    const struct timespec provisional = DestinationTimes::provisional({modified, 0});
    for (const char* name : {"same.txt", "torn.txt"}) {
        // Both times, as a run sets them: fusefat drops a change that leaves one of them out.
        const struct timespec times[2] = {provisional, provisional};
        ASSERT_EQ(::utimensat(AT_FDCWD, (job.target() / name).c_str(), times, 0), 0);
        ASSERT_LE(std::llabs(mtimeNs(job.target() / name) / 1'000'000'000 - provisional.tv_sec), 2);
    }

    const BackupReport report = restedEngine().run(job);
    EXPECT_TRUE(report.failed.empty()) << report.failed.front();
    EXPECT_EQ(report.copied, 2);
    EXPECT_EQ(report.versions.kept, 1);
    EXPECT_EQ(report.versions.heldFiles, 1);
    EXPECT_EQ(readFile(job.target() / "torn.txt"), "the whole file");
    EXPECT_EQ(readFile(job.target() / "same.txt"), "the same bytes");
    for (const char* name : {"same.txt", "torn.txt"}) expectSameTime(job.target() / name, job.source / name);
    EXPECT_EQ(restedEngine().run(job).copied, 0);
}

INSTANTIATE_TEST_SUITE_P(Drives, ChangesReachTheCopy,
                         ::testing::Values(ModeDrive{DriveKind::ext4, true}, ModeDrive{DriveKind::exfat, false},
                                           ModeDrive{DriveKind::fat, false}, ModeDrive{DriveKind::ntfs, false}),
                         [](const auto& instance) { return std::string(LoopMount::name(instance.param.kind)); });

// ---------------------------------------------------------------------------------------------------

namespace {

struct KindCase {
    DriveKind kind;
    bool keepVersions;
    bool trashUsable;  // whether the drive offers a Trash (tmpfs does not)
};

void PrintTo(const KindCase& c, std::ostream* out) {
    *out << LoopMount::name(c.kind) << (c.keepVersions ? ", keeping versions" : ", keeping none");
}

class KindChangesOnDrive : public DriveJobTest<KindCase> {};

// The only run folder's path, or nothing.
fs::path onlyRunFolder(const fs::path& target) {
    std::vector<fs::path> runs;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(target / ".vekbackup-versions", ec)) runs.push_back(entry.path());
    return runs.size() == 1 ? runs[0] : fs::path();
}

}  // namespace

// A folder that became a file, and a file that became a folder: the entry as it is now is copied, and
// the old copy goes where the job keeps what it replaced: among this run's older versions where the
// job keeps them (its files, which never changed, stay at every restore point), to the Trash where
// it does not, and among the older versions all the same where no Trash can be used.
TEST_P(KindChangesOnDrive, TheOldCopyIsKeptWhereTheJobKeepsWhatItReplaces) {
    const KindCase c = GetParam();
    job.keepVersions = c.keepVersions;
    const bool intoVersions = c.keepVersions || !c.trashUsable;
    writeFile(job.source / "kind" / "a.txt", "a");
    writeFile(job.source / "kind" / "inner" / "b.txt", "bb");
    writeFile(job.source / "notes", "notes, a file");
    for (const char* path : {"kind/a.txt", "kind/inner/b.txt", "notes"}) setMtime(job.source / path, 1'600'000'000);
    ASSERT_TRUE(restedEngine().run(job).failed.empty());

    fs::remove_all(job.source / "kind");
    writeFile(job.source / "kind", "kind, now a file");
    fs::remove(job.source / "notes");
    writeFile(job.source / "notes" / "x.txt", "x");
    const BackupReport report = restedEngine().run(job);
    EXPECT_TRUE(report.failed.empty()) << report.failed.front();
    EXPECT_EQ(report.copied, 2);
    EXPECT_EQ(readFile(job.target() / "kind"), "kind, now a file");
    EXPECT_EQ(readFile(job.target() / "notes" / "x.txt"), "x");
    const fs::path run = onlyRunFolder(job.target());
    if (intoVersions) {
        EXPECT_EQ(report.removed, 0);
        EXPECT_EQ(report.versions.kept, 3);
        EXPECT_EQ(report.versions.heldFiles, 3);
        ASSERT_FALSE(run.empty());
        EXPECT_EQ(readFile(run / "kind" / "a.txt"), "a");
        EXPECT_EQ(readFile(run / "kind" / "inner" / "b.txt"), "bb");
        EXPECT_EQ(readFile(run / "notes"), "notes, a file");
    } else {
        EXPECT_EQ(report.removed, 3);
        EXPECT_TRUE(run.empty());
    }
    const BackupReport again = restedEngine().run(job);
    EXPECT_TRUE(again.failed.empty()) << again.failed.front();
    EXPECT_EQ(again.copied, 0);
    EXPECT_EQ(again.removed, 0);
}

// A copy folder that held the user's own files before the job (its marker says shared): a source
// file of the name of one of their folders takes nothing of it, mirroring or not.
TEST_P(KindChangesOnDrive, NothingOfASharedFolderMakesWayForAKindChange) {
    const KindCase c = GetParam();
    job.keepVersions = c.keepVersions;
    writeFile(job.target() / "2019" / "photo.jpg", "the user's own photo");
    writeFile(job.source / "2019", "a file named 2019");
    writeFile(job.source / "other.txt", "other");
    for (bool mirror : {false, true}) {
        SCOPED_TRACE(mirror ? "mirroring" : "not mirroring");
        job.mirrorDeletions = mirror;
        const BackupReport report = restedEngine().run(job);
        ASSERT_EQ(report.failed.size(), 1u);
        EXPECT_EQ(report.failed[0].path, "2019");
        EXPECT_EQ(report.removed, 0);
        EXPECT_EQ(readFile(job.target() / "2019" / "photo.jpg"), "the user's own photo");
        EXPECT_EQ(readFile(job.target() / "other.txt"), "other");
        EXPECT_TRUE(onlyRunFolder(job.target()).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Drives, KindChangesOnDrive,
                         ::testing::Values(KindCase{DriveKind::ext4, true, true},
                                           KindCase{DriveKind::ext4, false, true},
                                           KindCase{DriveKind::exfat, true, true},
                                           KindCase{DriveKind::tmpfs, false, false}),
                         [](const auto& instance) {
                             return std::string(LoopMount::name(instance.param.kind)) +
                                    (instance.param.keepVersions ? "_keepingVersions" : "_keepingNone");
                         });
