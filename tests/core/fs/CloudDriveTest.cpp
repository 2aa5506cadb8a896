// SPDX-License-Identifier: GPL-3.0-or-later
// What cloud and network mounts refuse (rclone, sshfs, gvfs shares), played by a FUSE drive of our
// own: each refusal costs the way that meets it, never the file's copy or its older version.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/fs/MountTable.h"
#include "core/fs/PosixFileSystem.h"
#include "core/lang/Lang.h"
#include "core/run/BackupEngine.h"
#include "core/store/RunRecord.h"
#include "support/CloudDrive.h"
#include "support/RestedEngine.h"
#include "support/TempDir.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

struct CloudJob {
    explicit CloudJob(CloudDrive::Refusals refusals) : drive(refusals) {
        Lang::shared().install("vi", {});
        job.source = dir / "Docs";
        job.destination = drive.path();
        fs::create_directories(job.source);
    }
    CloudDrive drive;
    TempDir dir;
    BackupJob job;
};

}  // namespace

// rclone answers EIO to link(): the version is kept by the next way the drive offers (renames).
TEST(CloudDrive, ALinkRefusedWithEioKeepsTheOlderVersionAnotherWay) {
    CloudJob c({.link = EIO});
    if (!c.drive.mounted()) GTEST_SKIP() << c.drive.skipReason();
    writeFile(c.job.source / "a.txt", "old");
    setMtime(c.job.source / "a.txt", 1'600'000'000);
    ASSERT_EQ(restedEngine().run(c.job).copied, 1);
    writeFile(c.job.source / "a.txt", "new!");
    setMtime(c.job.source / "a.txt", 1'600'000'100);
    const BackupReport report = restedEngine().run(c.job);
    EXPECT_TRUE(report.failed.empty()) << report.failed.front();
    EXPECT_EQ(report.versions.kept, 1);
    EXPECT_EQ(readFile(c.job.target() / "a.txt"), "new!");
    bool found = false;
    for (const auto& e : fs::recursive_directory_iterator(c.job.target() / ".vekbackup-versions"))
        found = found || (e.path().filename() == "a.txt" && readFile(e.path()) == "old");
    EXPECT_TRUE(found) << "the older version is in a run folder";
}

// rclone without its cache takes writes only in order: a sparse file's holes are written as zeros.
TEST(CloudDrive, ASparseFileCopiesWhereWritesGoOnlyInOrder) {
    CloudJob c({.inOrderOnly = true});
    if (!c.drive.mounted()) GTEST_SKIP() << c.drive.skipReason();
    for (const bool holeFirst : {false, true}) {
        const fs::path file = c.job.source / (holeFirst ? "hole-first.img" : "data-first.img");
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        if (!holeFirst) {
            ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
        }
        ASSERT_EQ(::pwrite(fd, "middle", 6, 512 << 10), 6);
        ASSERT_EQ(::ftruncate(fd, 2 << 20), 0);  // a hole at the end too
        ::close(fd);
        setMtime(file, 1'600'000'000);
    }
    const BackupReport report = restedEngine().run(c.job);
    EXPECT_TRUE(report.failed.empty()) << report.failed.front();
    EXPECT_EQ(report.copied, 2);
    for (const char* name : {"hole-first.img", "data-first.img"})
        EXPECT_EQ(readFile(c.job.target() / name), readFile(c.job.source / name)) << name;
}

// A share that keeps no modes (SMB through gvfs, rclone) or no times (WebDAV) is told once a run,
// in the report; the history keeps it for the run's details.
TEST(CloudDrive, WhatTheDriveDoesNotKeepIsInTheReport) {
    struct Case {
        bool keepsModes, keepsTimes;
    };
    for (const Case& k : {Case{false, true}, Case{true, false}, Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(std::to_string(k.keepsModes) + std::to_string(k.keepsTimes));
        CloudJob c({.keepsModes = k.keepsModes, .keepsTimes = k.keepsTimes});
        if (!c.drive.mounted()) GTEST_SKIP() << c.drive.skipReason();
        writeFile(c.job.source / "a.txt", "a");
        setMtime(c.job.source / "a.txt", 1'600'000'000);
        const BackupReport report = restedEngine().run(c.job);
        EXPECT_EQ(report.driveShortfalls.modes, !k.keepsModes);
        EXPECT_EQ(report.driveShortfalls.times, !k.keepsTimes);
        EXPECT_EQ(readFile(c.job.target() / "a.txt"), "a");
        const RunRecord record = runRecord(Clock::now(), false, false, report, "x", true);
        const auto decoded = decodeRunRecord(encodeRunRecord(record));
        ASSERT_TRUE(decoded && decoded->report);
        EXPECT_EQ(decoded->report, record.report);
    }
    // rclone's mount takes writes into its cache: known by its type in the mount table.
    CloudJob rclone({});
    if (rclone.drive.mounted()) {
        const std::string at = rclone.drive.path().string();
        const FixedMountTable mounts({"/"}, {"/", at}, {{at, "sftp-remote:backups", "fuse.rclone"}});
        writeFile(rclone.job.source / "a.txt", "a");
        EXPECT_TRUE(restedEngine(systemFileSystem(), mounts).run(rclone.job).driveShortfalls.cachesWrites);
        EXPECT_FALSE(restedEngine().run(rclone.job).driveShortfalls.cachesWrites);
    }
    TempDir local;  // the computer's own disk keeps both
    CloudJob c({});
    BackupJob job = c.job;
    job.destination = local.path();
    EXPECT_FALSE(restedEngine().run(job).driveShortfalls.any());
}

// sshfs without idmap=user shows every entry as the server's user: a Trash made there is refused as
// someone else's, and is not left behind on the server.
TEST(CloudDrive, ATrashFolderRefusedAsSomeoneElsesIsNotLeftBehind) {
    CloudJob c({.owner = 4242});
    if (!c.drive.mounted()) GTEST_SKIP() << c.drive.skipReason();
    c.job.mirrorDeletions = true;
    for (const char* name : {"a.txt", "b.txt"}) {
        writeFile(c.job.source / name, name);
        setMtime(c.job.source / name, 1'600'000'000);
    }
    restedEngine().run(c.job);
    fs::remove(c.job.source / "b.txt");
    const BackupReport report = restedEngine().run(c.job);
    EXPECT_TRUE(report.failed.empty()) << report.failed.front();
    for (const auto& e : fs::directory_iterator(c.drive.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".Trash")) << e.path();
}

// The probe that tells whether the drive takes "Case.txt" and "case.txt" as one name leaves nothing on a
// mount that lists a new file only later (rclone).
TEST(CloudDrive, TheCaseProbeLeavesNothingBehind) {
    CloudJob c({.listsFilesLate = true});
    if (!c.drive.mounted()) GTEST_SKIP() << c.drive.skipReason();
    for (const char* name : {"Case.txt", "case.txt"}) {
        writeFile(c.job.source / name, name);
        setMtime(c.job.source / name, 1'600'000'000);
    }
    const BackupReport report = restedEngine().run(c.job);
    EXPECT_EQ(report.copied, 2);
    for (const auto& e : fs::directory_iterator(c.job.target()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".vekbackup-tmp-")) << e.path();
}
