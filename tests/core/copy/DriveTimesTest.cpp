// SPDX-License-Identifier: GPL-3.0-or-later
// The copy's modification time must land on every kind of drive people back up to, or each run
// takes every file for changed and copies it again.
#include <sys/stat.h>

#include <cstdlib>

#include "support/DriveJob.h"
#include "support/EngineFixture.h"
#include "support/LoopMount.h"
#include "support/RestedEngine.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

struct DriveTimes {
    DriveKind kind;
    long long resolutionNs;  // the finest step of time the drive keeps (FAT: two seconds)
};

void PrintTo(const DriveTimes& drive, std::ostream* out) { *out << LoopMount::name(drive.kind); }

class DriveTimesTest : public DriveJobTest<DriveTimes> {};

long long nanoseconds(const struct timespec& t) { return t.tv_sec * 1'000'000'000LL + t.tv_nsec; }

struct timespec mtimeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

}  // namespace

TEST_P(DriveTimesTest, SecondRunCopiesNothing) {
    const DriveTimes drive = GetParam();
    // An odd second (FAT keeps even ones), a fraction of a second, and both at once just below the
    // next second: the time a FAT drive keeps is then 1.9 s earlier, still within the change test.
    struct File {
        const char* path;
        const char* content;
        long long seconds;
        long nanoseconds;
    };
    const File files[] = {
        {"odd.txt", "odd", 1'600'000'001, 0},
        {"sub/fraction.txt", "fraction", 1'600'000'002, 123'456'789},
        {"sub/deeper/late.txt", "late", 1'600'000'003, 987'654'321},
        {"sub/deeper/empty.txt", "", 1'500'000'000, 500'000'000},
    };
    for (const auto& f : files) {
        writeFile(job.source / f.path, f.content);
        setMtime(job.source / f.path, f.seconds, f.nanoseconds);
    }

    BackupReport first = restedEngine().run(job);
    EXPECT_EQ(first.copied, 4);
    EXPECT_TRUE(first.failed.empty()) << first.failed.front();
    for (const auto& f : files) {
        const long long wanted = f.seconds * 1'000'000'000LL + f.nanoseconds;
        const long long landed = nanoseconds(mtimeOf(job.target() / f.path));
        EXPECT_LT(std::llabs(landed - wanted), drive.resolutionNs) << f.path << " landed at " << landed;
    }

    BackupReport second = restedEngine().run(job);
    EXPECT_EQ(second.scanned, 4);
    EXPECT_EQ(second.copied, 0);
    EXPECT_TRUE(second.failed.empty());
}

INSTANTIATE_TEST_SUITE_P(Drives, DriveTimesTest,
                         ::testing::Values(DriveTimes{DriveKind::ext4, 1}, DriveTimes{DriveKind::tmpfs, 1},
                                           // exFAT has 10 ms steps; exfat-fuse keeps whole seconds
                                           DriveTimes{DriveKind::exfat, 1'000'000'000},
                                           DriveTimes{DriveKind::fat, 2'000'000'000}, DriveTimes{DriveKind::ntfs, 100}),
                         [](const auto& instance) { return std::string(LoopMount::name(instance.param.kind)); });
