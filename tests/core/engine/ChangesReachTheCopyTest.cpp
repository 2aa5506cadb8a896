// SPDX-License-Identifier: GPL-3.0-or-later
// Every change of the source reaches the copy, on the drives people use, and only what changed: a
// file made private is private on the stick too, without its content written again.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/engine/BackupEngine.h"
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

// GoogleTest finds this by the parameter's type, so it must stay in the namespace of ModeDrive;
// failures then show the drive's name instead of raw bytes.
void PrintTo(const ModeDrive& drive, std::ostream* out) { *out << LoopMount::name(drive.kind); }

class ChangesReachTheCopy : public DriveJobTest<ModeDrive> {};

// A failed stat is recorded and zeros are returned, as ASSERT macros cannot be used in a function
// that returns a value.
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
    // Set outright, so that the starting mode does not depend on the umask.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    setMtime(file, 1'600'000'000);
    writeFile(job.source / "other.txt", "left as it is");
    ASSERT_EQ(::chmod((job.source / "other.txt").c_str(), 0644), 0);
    setMtime(job.source / "other.txt", 1'600'000'000);
    ASSERT_TRUE(restedEngine().run(job).failed.empty());
    // Taken after the first run, as the inode to compare with later.
    const struct stat before = statOf(job.target() / "private.txt");

    // chmod leaves size and modification time alone, so the mode is the only sign of a change.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    // The second run matters on drives that cannot hold the mode: the difference stays there, and
    // must not cause a copy each time.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const BackupReport report = restedEngine().run(job);
        EXPECT_TRUE(report.failed.empty()) << report.failed.front();
        EXPECT_EQ(report.copied, 0);
        EXPECT_EQ(report.versions.kept, 0);
        const struct stat after = statOf(job.target() / "private.txt");
        // A replacement through a temporary file would have brought a new inode.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(readFile(job.target() / "private.txt"), "not for everyone");
        // Elsewhere the bits belong to the mount and not to the file, so only content and inode
        // are checked.
        if (drive.keepsModes) {
            EXPECT_EQ(after.st_mode & 07777, 0600u);
            EXPECT_EQ(statOf(job.target() / "other.txt").st_mode & 07777, 0644u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Drives, ChangesReachTheCopy,
                         ::testing::Values(ModeDrive{DriveKind::ext4, true}, ModeDrive{DriveKind::exfat, false},
                                           ModeDrive{DriveKind::fat, false}, ModeDrive{DriveKind::ntfs, false}),
                         [](const auto& instance) { return std::string(LoopMount::name(instance.param.kind)); });
