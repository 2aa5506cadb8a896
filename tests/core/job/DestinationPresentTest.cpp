// SPDX-License-Identifier: GPL-3.0-or-later
// A drive listed in the system's mount table leaves an empty folder behind when it is not plugged
// in; a destination there is absent, or a due run would fill the system disk.
#include <algorithm>

#include "core/fs/MountTable.h"
#include "core/fs/PosixFileSystem.h"
#include "core/job/DestinationPresent.h"
#include "support/EngineFixture.h"
#include "support/FaultyFileSystem.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

class DestinationPresentTest : public EngineFixture {
protected:
    DestinationPresentTest() {
        fs::create_directories(mountPoint / "sub");
        fs::create_directories(dir / "mnt2" / "sub");
        fs::create_directory_symlink(mountPoint / "sub", dir / "link");
    }
    std::string refusal(const MountTable& mounts) {
        try {
            BackupEngine(systemFileSystem(), mounts).validate(job);
        } catch (const BackupError& e) {
            return e.message();
        }
        return "";
    }
    const fs::path mountPoint = dir / "mnt";
};

}  // namespace

TEST_F(DestinationPresentTest, BelowAStaticMountPointThatIsNotMounted) {
    const std::string root = "/";
    const FixedMountTable absent({root, mountPoint.string() + "/", "none"}, {root});
    const FixedMountTable mounted({root, mountPoint.string()}, {root, mountPoint.string()});
    const FixedMountTable rootOnly({root}, {});
    struct Case {
        fs::path path;
        const MountTable& mounts;
        bool present;
    };
    const Case cases[] = {
        {mountPoint / "sub", absent, false},
        {mountPoint, absent, false},
        {mountPoint / "sub" / ".." / "sub", absent, false},
        {dir / "link", absent, false},         // a link into the empty mount point
        {dir / "mnt2" / "sub", absent, true},  // only the start of the name is the same
        {mountPoint / "sub", mounted, true},
        {mountPoint / "sub", rootOnly, true},    // "/" never makes anything absent
        {dir / "nothing-here", mounted, false},  // nothing at the path
    };
    for (const auto& c : cases)
        EXPECT_EQ(destinationPresent(systemFileSystem(), c.path, c.mounts), c.present) << c.path;
}

TEST_F(DestinationPresentTest, ChecksRefuseADestinationWhoseDriveIsAbsent) {
    job.destination = mountPoint / "sub";
    const FixedMountTable absent({"/", mountPoint.string()}, {"/"});
    EXPECT_EQ(refusal(absent), "Chưa thấy nơi lưu sub. Nếu là ổ ngoài, hãy cắm ổ vào.");
    EXPECT_THROW(BackupEngine(systemFileSystem(), absent).run(job), BackupError);
    EXPECT_FALSE(fs::exists(job.target()));  // nothing written onto the system disk

    const FixedMountTable mounted({"/", mountPoint.string()}, {"/", mountPoint.string()});
    EXPECT_EQ(refusal(mounted), "");
}

TEST(SystemMountTable, ReadsTheSystemsLists) {
    // Something is mounted wherever this runs, though in a chroot (where package builders test) not
    // necessarily at "/"; the static table may well be empty in a container.
    const auto current = systemMountTable().currentMountPoints();
    EXPECT_FALSE(current.empty());
    for (const auto& point : current) EXPECT_TRUE(std::filesystem::path(point).is_absolute()) << point;
    for (const auto& point : systemMountTable().staticMountPoints()) EXPECT_FALSE(point.empty());
    EXPECT_TRUE(destinationPresent(systemFileSystem(), "/", systemMountTable()));
}

// The checks before a run look through the file system the engine is given, so a fault injected
// there is one they meet.
TEST_F(DestinationPresentTest, TheFileSystemGivenIsTheOneAsked) {
    using Op = FaultyFileSystem::Op;
    job.destination = dir / "mnt2" / "sub";
    const FixedMountTable absent({"/", mountPoint.string()}, {"/"});
    FaultyFileSystem faulty;
    EXPECT_TRUE(destinationPresent(faulty, job.destination, absent));
    faulty.fail(Op::statPath, job.destination.string(), EIO);
    EXPECT_FALSE(destinationPresent(faulty, job.destination, absent));
    try {
        BackupEngine(faulty, absent).validate(job);
        ADD_FAILURE() << "a destination that cannot be looked at was accepted";
    } catch (const BackupError& e) {
        EXPECT_EQ(e.message(), "Chưa thấy nơi lưu sub. Nếu là ổ ngoài, hãy cắm ổ vào.");
    }

    // A link into the empty mount point is told only by resolving it.
    const fs::path link = dir / "link";
    EXPECT_FALSE(destinationPresent(faulty, link, absent));
    faulty.fail(Op::resolvePath, link.string(), EIO);
    EXPECT_TRUE(destinationPresent(faulty, link, absent));
}
