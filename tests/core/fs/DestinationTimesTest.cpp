// SPDX-License-Identifier: GPL-3.0-or-later
// A copy's time is compared with its source's as finely as the copy's drive keeps times, and as the
// drive can hold them: two saves a second apart are two changes where the drive can tell them apart,
// and a file dated where a drive keeps no time is still copied once, not at every run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/DriveJob.h"
#include "support/EngineFixture.h"
#include "support/RestedEngine.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

struct Drive {
    DriveKind kind;
    bool tellsASecondApart;  // FAT keeps even seconds only
};

void PrintTo(const Drive& drive, std::ostream* out) { *out << LoopMount::name(drive.kind); }

class DestinationTimesTest : public DriveJobTest<Drive> {};

// Bytes at three places of an otherwise empty file, with a hole at its end.
void writeSparse(const fs::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    for (off_t at : {off_t{0}, off_t{3} << 20, (off_t{6} << 20) + 5}) ASSERT_EQ(::pwrite(fd, "data", 4, at), 4);
    ASSERT_EQ(::ftruncate(fd, off_t{8} << 20), 0);
    ::close(fd);
}

}  // namespace

TEST_P(DestinationTimesTest, EveryChangeTheDriveCanTellIsCopiedAndNothingElse) {
    const Drive drive = GetParam();
    // Dates FAT and exFAT cannot hold (before 1980, after 2107), and one ext4 cannot either.
    const std::pair<const char*, long long> oddDates[] = {
        {"epoch.txt", 0},
        {"1975.txt", 157'766'400},
        {"2200.txt", 7'258'118'400},
        {"2400.txt", 13'569'465'600},
    };
    for (const auto& [name, seconds] : oddDates) {
        writeFile(job.source / "dates" / name, name);
        setMtime(job.source / "dates" / name, seconds);
    }
    writeFile(job.source / "ledger.txt", "100");
    setMtime(job.source / "ledger.txt", 1'700'000'000);
    writeSparse(job.source / "sparse.img");
    setMtime(job.source / "sparse.img", 1'700'000'000);

    BackupReport first = restedEngine().run(job);
    EXPECT_TRUE(first.failed.empty()) << first.failed.front();
    EXPECT_EQ(first.copied, 6);
    EXPECT_EQ(readFile(job.target() / "sparse.img"), readFile(job.source / "sparse.img"));

    // Saved again 1.2 s later with the same size, as a ledger's balance is.
    writeFile(job.source / "ledger.txt", "999");
    setMtime(job.source / "ledger.txt", 1'700'000'001, 200'000'000);
    BackupReport second = restedEngine().run(job);
    EXPECT_TRUE(second.failed.empty()) << second.failed.front();
    EXPECT_EQ(second.copied, drive.tellsASecondApart ? 1 : 0);
    if (drive.tellsASecondApart) {
        EXPECT_EQ(readFile(job.target() / "ledger.txt"), "999");
    }

    BackupReport third = restedEngine().run(job);
    EXPECT_EQ(third.copied, 0);
    EXPECT_EQ(third.scanned, 6);
    for (const auto& [name, seconds] : oddDates) EXPECT_EQ(readFile(job.target() / "dates" / name), name);
}

INSTANTIATE_TEST_SUITE_P(Drives, DestinationTimesTest,
                         ::testing::Values(Drive{DriveKind::ext4, true}, Drive{DriveKind::tmpfs, true},
                                           Drive{DriveKind::exfat, true}, Drive{DriveKind::fat, false},
                                           Drive{DriveKind::ntfs, true}),
                         ::testing::PrintToStringParamName());
