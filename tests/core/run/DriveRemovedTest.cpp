// SPDX-License-Identifier: GPL-3.0-or-later
// A drive taken away in the middle of a run: the run ends, with an error or with listed failures,
// never a crash or a hang, and the empty mount point left behind counts as absent.
#include "core/fs/PosixFileSystem.h"
#include "core/job/DestinationPresent.h"
#include "support/DriveJob.h"
#include "support/EngineFixture.h"
#include "support/LoopMount.h"
#include "support/RestedEngine.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

struct Removal {
    DriveKind kind;
    bool stopDriver;  // the FUSE driver goes too, so what the run holds open fails
};

void PrintTo(const Removal& r, std::ostream* out) {
    *out << LoopMount::name(r.kind) << (r.stopDriver ? ", driver stopped" : "");
}

class DriveRemovedTest : public DriveJobTest<Removal> {};

}  // namespace

TEST_P(DriveRemovedTest, TheRunEndsAndTheDestinationIsAbsent) {
    const Removal removal = GetParam();
    job.mirrorDeletions = true;  // the mirror phase then looks for the copy that went away
    constexpr int kFolders = 8, kFilesEach = 25;
    for (int f = 0; f < kFolders; ++f)
        for (int i = 0; i < kFilesEach; ++i)
            writeFile(job.source / ("folder " + std::to_string(f)) / ("file " + std::to_string(i) + ".txt"),
                      std::string(100 + i, 'x'));

    bool detached = false;
    std::int64_t copiedAtRemoval = 0;
    std::optional<BackupReport> report;
    std::string error;
    try {
        report = restedEngine().run(job, {}, [&](std::int64_t copied, const std::string&) {
            if (copied != 30 || detached) return;
            detached = true;
            copiedAtRemoval = copied;
            if (removal.stopDriver) {
                ASSERT_TRUE(mount.detachAndStopDriver()) << "no driver process found";
            } else {
                mount.detach();
            }
        });
    } catch (const BackupError& e) {
        error = e.message();
    } catch (const FileSystemError& e) {
        error = e.what();
    }
    ASSERT_TRUE(detached);
    // A driver gone (a server that died) took the copies made before it went with it, unconfirmed:
    // the run may not count them as copied, so it makes no report at all.
    if (removal.stopDriver) {
        EXPECT_FALSE(report) << report->summary();
    }
    if (report) {
        EXPECT_EQ(report->scanned, kFolders * kFilesEach);
        EXPECT_LE(report->copied + static_cast<std::int64_t>(report->failed.size()), kFolders * kFilesEach);
        // A driver that is gone fails what comes after; the run does not claim it copied everything.
        if (removal.stopDriver) {
            EXPECT_FALSE(report->failed.empty());
        }
    } else {
        EXPECT_FALSE(error.empty());
    }
    EXPECT_GE(copiedAtRemoval, 30);

    // What is left is the empty mount point: with it in the static table, the destination is gone.
    EXPECT_TRUE(fs::is_empty(mount.path()));
    const FixedMountTable table({"/", mount.path().string()}, systemMountTable().currentMountPoints());
    EXPECT_FALSE(destinationPresent(systemFileSystem(), job.destination, table));
    EXPECT_THROW(BackupEngine(systemFileSystem(), table).validate(job), BackupError);
}

INSTANTIATE_TEST_SUITE_P(Drives, DriveRemovedTest,
                         ::testing::Values(Removal{DriveKind::ext4, false}, Removal{DriveKind::exfat, false},
                                           Removal{DriveKind::exfat, true}, Removal{DriveKind::fat, true}),
                         [](const auto& instance) {
                             return std::string(LoopMount::name(instance.param.kind)) +
                                    (instance.param.stopDriver ? "_DriverStopped" : "_Unmounted");
                         });
