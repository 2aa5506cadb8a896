// SPDX-License-Identifier: GPL-3.0-or-later
// A job writes only onto its own drive: the folder a drive leaves behind where it was mounted, its
// own mount point with nothing on it, or another drive at its path, is no place for its copy.
#include <sys/mount.h>
#include <sys/stat.h>

#include "core/fs/DriveIdentity.h"
#include "core/fs/MountTable.h"
#include "core/fs/PosixFileSystem.h"
#include "core/job/DestinationPresent.h"
#include "support/DriveJob.h"
#include "support/MountsWithRoots.h"
#include "support/RestedEngine.h"
#include "support/TempDir.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

std::string refusal(const BackupEngine& engine, const BackupJob& job) {
    try {
        engine.validate(job);
    } catch (const DriveQuestion& e) {
        return "question: " + e.message();
    } catch (const BackupError& e) {
        return e.message();
    }
    return "";
}

const std::string notConnected = "Chưa thấy nơi lưu mnt. Nếu là ổ ngoài, hãy cắm ổ vào.";

class JobDriveTest : public DriveJobTest<DriveKind> {
protected:
    void SetUp() override {
        DriveJobTest::SetUp();
        if (IsSkipped()) return;
        writeFile(job.source / "a.txt", "hello");
        setMtime(job.source / "a.txt", 1'600'000'000);
    }
    // The drive's folder (its mount point) sits in a drive root of the test's own.
    MountsWithRoots mounts{{mount.path().parent_path().string()}};
    BackupEngine engine = restedEngine(systemFileSystem(), mounts);
};

}  // namespace

// The drive unplugged leaves its empty mount folder behind: that is the drive absent, for a job that
// copied there before (a run would fill the computer's own disk and call it a backup); a first copy
// there is asked for, and made only when the user says so.
TEST_P(JobDriveTest, TheFolderADriveLeavesBehindIsNoDrive) {
    ASSERT_EQ(engine.run(job).copied, 1);
    job.drive = identifyCopyDrive(systemFileSystem(), job.target(), mounts);
    ASSERT_TRUE(job.drive);
    EXPECT_EQ(job.drive->mountPoint, mount.path().string());
    EXPECT_EQ(job.drive->within, "");
    job.lastSuccess = true;
    EXPECT_EQ(checkDrive(systemFileSystem(), job, mounts), DriveCheck::present);

    mount.detach();
    ASSERT_TRUE(fs::is_directory(mount.path()));
    EXPECT_EQ(checkDrive(systemFileSystem(), job, mounts), DriveCheck::absent);
    EXPECT_EQ(refusal(engine, job), notConnected);
    EXPECT_THROW(engine.run(job, {}, {}, nullptr, BackupEngine::NewCopy::allowed), BackupError);
    EXPECT_FALSE(fs::exists(job.target())) << "written onto the computer's own disk";

    // A root-owned leftover that cannot be listed is the same leftover, not a refused access.
    ::chmod(mount.path().c_str(), 0);
    EXPECT_EQ(checkDrive(systemFileSystem(), job, mounts), DriveCheck::absent);
    ::chmod(mount.path().c_str(), 0755);

    // A job that never copied is asked first; told to, it copies there, and from then on the folder
    // holds its copy.
    BackupJob fresh = job;
    fresh.id = Uuid::random();
    fresh.drive.reset();
    fresh.lastSuccess.reset();
    const std::string question = refusal(engine, fresh);
    EXPECT_TRUE(question.starts_with("question: Thư mục " + mount.path().string() + " trống")) << question;
    EXPECT_THROW(engine.run(fresh), DriveQuestion);
    EXPECT_FALSE(fs::exists(fresh.target()));
    EXPECT_EQ(engine.run(fresh, {}, {}, nullptr, BackupEngine::NewCopy::allowed).copied, 1);
    EXPECT_EQ(refusal(engine, fresh), "");
}

// The drive mounted at another path is the same drive there; another drive mounted at the job's path
// does not hold its copy, and starting one there is asked for.
TEST_P(JobDriveTest, AnotherPathAndAnotherDrive) {
    engine.run(job);
    job.drive = identifyCopyDrive(systemFileSystem(), job.target(), mounts);
    ASSERT_TRUE(job.drive);
    job.lastSuccess = true;

    // What the desktop does when the old folder is still there: the drive at "STICK1".
    TempDir second;
    const fs::path other = second / "mnt1";
    fs::create_directories(other);
    ASSERT_EQ(::mount(mount.path().c_str(), other.c_str(), nullptr, MS_BIND, nullptr), 0);
    mount.detach();
    const auto there = identifyDrive(systemFileSystem(), other, mounts);
    ASSERT_TRUE(there);
    EXPECT_TRUE(sameDrive(*job.drive, *there));
    BackupJob moved = job;
    moved.destination = other;
    EXPECT_EQ(checkDrive(systemFileSystem(), moved, mounts), DriveCheck::present);
    EXPECT_EQ(checkDrive(systemFileSystem(), job, mounts), DriveCheck::absent);
    EXPECT_EQ(movedDrive(systemFileSystem(), job, mounts), other);
    BackupJob someoneElse = job;
    someoneElse.id = Uuid::random();
    EXPECT_FALSE(movedDrive(systemFileSystem(), someoneElse, mounts)) << "the same drive, not this job's copy";
    ::umount2(other.c_str(), MNT_DETACH);

    // Another drive, mounted where the job's was.
    ASSERT_EQ(::mount("tmpfs", mount.path().c_str(), "tmpfs", 0, "size=1m"), 0);
    writeFile(mount / "someone-else.txt", "x");
    EXPECT_EQ(checkDrive(systemFileSystem(), job, mounts), DriveCheck::otherDrive);
    const std::string question = refusal(engine, job);
    EXPECT_TRUE(question.starts_with("question: Không thấy bản sao đã làm trước đây")) << question;
    EXPECT_THROW(engine.run(job), DriveQuestion);
    EXPECT_FALSE(fs::exists(job.target()));
    ::umount2(mount.path().c_str(), MNT_DETACH);
}

INSTANTIATE_TEST_SUITE_P(Kinds, JobDriveTest, ::testing::Values(DriveKind::ext4, DriveKind::exfat),
                         ::testing::PrintToStringParamName());

// A user's own FUSE mount (sshfs, rclone) in the home folder is no drive root: unmounted, its folder
// is an ordinary empty folder, and only the mount point the job remembers tells it from the drive.
TEST(JobDrive, TheUsersOwnMountPointUnmounted) {
    DriveJob drive(DriveKind::exfat);
    if (!drive.mount.mounted()) GTEST_SKIP() << drive.mount.skipReason();
    writeFile(drive.job.source / "a.txt", "hello");
    setMtime(drive.job.source / "a.txt", 1'600'000'000);
    BackupEngine engine = restedEngine();
    engine.run(drive.job);
    drive.job.drive = identifyCopyDrive(systemFileSystem(), drive.job.target(), systemMountTable());
    ASSERT_TRUE(drive.job.drive);
    EXPECT_TRUE(drive.job.drive->type.starts_with("fuse")) << drive.job.drive->type;
    drive.job.lastSuccess = true;

    drive.mount.detach();
    EXPECT_EQ(checkDrive(systemFileSystem(), drive.job, systemMountTable()), DriveCheck::absent);
    EXPECT_EQ(refusal(engine, drive.job), notConnected);
    EXPECT_FALSE(fs::exists(drive.job.target()));

    // Made before the drive was remembered: the empty folder is asked about, never silently written.
    drive.job.drive.reset();
    EXPECT_EQ(checkDrive(systemFileSystem(), drive.job, systemMountTable()), DriveCheck::otherDrive);
    EXPECT_THROW(engine.run(drive.job), DriveQuestion);
    EXPECT_FALSE(fs::exists(drive.job.target()));
}

// The UUID is what names a drive on a device, whatever its device or mount point is today.
TEST(JobDrive, KnownByItsUuid) {
    DriveJob drive(DriveKind::ext4);
    if (!drive.mount.mounted()) GTEST_SKIP() << drive.mount.skipReason();
    const auto mounts = systemMountTable().currentMounts();
    auto entry = std::find_if(mounts.begin(), mounts.end(),
                              [&](const MountEntry& e) { return e.path == drive.mount.path().string(); });
    ASSERT_NE(entry, mounts.end());
    ASSERT_TRUE(entry->source.starts_with("/dev/")) << entry->source;
    TempDir byUuid;
    fs::create_symlink(entry->source, byUuid / "0b7c6f1e-2d3a-4c5b-9e8f-1a2b3c4d5e6f");
    fs::create_symlink("/dev/null", byUuid / "not-a-drive");
    const auto identity = identifyDrive(systemFileSystem(), drive.mount / ".", systemMountTable(), byUuid.path());
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->uuid, "0b7c6f1e-2d3a-4c5b-9e8f-1a2b3c4d5e6f");
    EXPECT_EQ(identity->type, "ext4");

    struct Case {
        const char* name;
        DriveIdentity recorded, now;
        bool same;
    };
    const Case cases[] = {
        {"same UUID, another device and path",
         {"U1", "/dev/sdb1", "ext4", "/media/an/STICK", ""},
         {"U1", "/dev/sdc1", "ext4", "/media/an/STICK1", ""},
         true},
        {"another UUID on the same device",
         {"U1", "/dev/sdb1", "ext4", "/media/an/STICK", ""},
         {"U2", "/dev/sdb1", "ext4", "/media/an/STICK", ""},
         false},
        {"the same share",
         {"", "//nas/photos", "cifs", "/mnt/nas", ""},
         {"", "//nas/photos", "cifs", "/mnt/p", ""},
         true},
        {"the home disk where sshfs was",
         {"", "an@host:/srv", "fuse.sshfs", "/home/an/remote", ""},
         {"U9", "/dev/nvme0n1p2", "ext4", "/", "home/an/remote"},
         false},
        {"another gvfs share",
         {"", "gvfsd-fuse", "fuse.gvfsd-fuse", "/run/user/1000/gvfs", "smb-share:server=a,share=b"},
         {"", "gvfsd-fuse", "fuse.gvfsd-fuse", "/run/user/1000/gvfs", "smb-share:server=a,share=c"},
         false},
        {"another tmpfs", {"", "tmpfs", "tmpfs", "/mnt/a", ""}, {"", "tmpfs", "tmpfs", "/mnt/b", ""}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(sameDrive(c.recorded, c.now), c.same) << c.name;
}
