// Mirror deletions against the real Trash: GIO moves the items, trash-cli reads them back as a user's
// tools would. Every test trashes into a scratch XDG_DATA_HOME, never into the user's own Trash.
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/EngineFixture.h"
#include "support/FaultyFileSystem.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

// GIO reads XDG_DATA_HOME once, on first use: set it before any test runs. The scratch folder lies on
// the file system of the temporary folders, so GIO uses this home trash for the test copies.
struct ScratchDataHome {
    // mkdtemp writes the final name into the pattern itself, hence the writable string. An unset
    // or empty TMPDIR falls back to /tmp.
    ScratchDataHome() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vektrash-XXXXXX";
        if (::mkdtemp(pattern.data())) root = pattern;
        fs::create_directories(root / "data");
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    }
    // The error code overload is used so that a failed removal cannot throw from a destructor at
    // exit.
    ~ScratchDataHome() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};
// A global object, so its constructor sets the variable before main starts any test, and the
// folder goes only after the last one.
ScratchDataHome scratch;

// Returns what the command prints, read until the pipe ends. The exit status is dropped, so
// callers that must know of success add "&& echo ok" to the command, and errors show only where
// the command redirects them.
std::string shell(const std::string& command) {
    FILE* p = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    ::pclose(p);
    return out;
}

// "command -v" prints something only when the tool is found, so empty output means it is missing.
bool haveTool(const char* name) { return shell(std::string("command -v ") + name).size() > 0; }

}  // namespace

class Mirror : public EngineFixture {
protected:
    Mirror() : EngineFixture() { job.mirrorDeletions = true; }

    // Items in the copy that the source does not have, made after the first run stamped the folder.
    void addExtras(int count, const std::string& prefix = "extra") {
        // GuardsDecideInTheirOrder counts the survivors by the default prefix, so the two must
        // stay in step.
        for (int i = 0; i < count; ++i) writeFile(target() / (prefix + std::to_string(i)), "x");
    }
    // Runs once with a.txt and old.txt in the source, then removes old.txt from the source.
    void copyThenRemoveOld() {
        // Leaves old.txt as the single extra item in the copy. The run uses the job as it is, so a
        // test that wants another destination must set it before calling this.
        writeFile(source() / "a.txt", "a");
        writeFile(source() / "old.txt", "old");
        run();
        fs::remove(source() / "old.txt");
    }
    // The files go into a subfolder and carry no "extra" prefix, so they are not mistaken for
    // extras when the copy is counted. With a count of 0 not even the subfolder is made.
    void addSourceFiles(int count) {
        for (int i = 0; i < count; ++i) writeFile(source() / "kept" / ("f" + std::to_string(i)), "k");
    }
};

TEST_F(Mirror, GuardsDecideInTheirOrder) {
    struct Case {
        const char* name;
        int sourceFiles;
        int extras;
        std::optional<MirrorSkip> skip;
        std::int64_t removed;
    };
    // Together the cases fix the limit: deletions stop when there are more than 100 extras and
    // also more extras than source files. So 100 against 10 passes, 101 against 100 stops, and 101
    // against 101 passes. An empty source stops them at any number of extras, but with no extras
    // there is nothing to stop and no reason is given.
    const Case cases[] = {
        {"no extras", 5, 0, std::nullopt, 0},
        {"empty source, empty copy", 0, 0, std::nullopt, 0},
        {"empty source, 3 left in the copy", 0, 3, MirrorSkip::emptySource(), 0},
        {"150 extras against 50 files", 50, 150, MirrorSkip::tooMany(150), 0},
        {"150 extras against 200 files", 200, 150, std::nullopt, 150},
        {"exactly 100 extras against 10 files", 10, 100, std::nullopt, 100},
        {"101 extras against 100 files", 100, 101, MirrorSkip::tooMany(101), 0},
        {"101 extras against 101 files", 101, 101, std::nullopt, 101},
    };
    for (const auto& c : cases) {
        // The source folder is made again even for 0 files, so that it is empty and not missing.
        // The copy is removed so that the next run creates and stamps it afresh, with nothing left
        // from the case before.
        fs::remove_all(source());
        fs::create_directories(source());
        fs::remove_all(target());
        addSourceFiles(c.sourceFiles);
        run();  // stamps the copy folder as ours
        addExtras(c.extras);
        BackupReport r = run();
        EXPECT_EQ(r.mirrorSkip, c.skip) << c.name;
        EXPECT_EQ(r.removed, c.removed) << c.name;
        EXPECT_EQ(r.keptNotTrashed, 0) << c.name;
        int left = 0;
        for (auto& e : fs::directory_iterator(target())) left += e.path().filename().string().starts_with("extra");
        // Checks the report against the disk: 150 extras with 150 removed leave 0, while 101 with
        // none removed leave all 101.
        EXPECT_EQ(left, c.extras - c.removed) << c.name;
    }
}

TEST_F(Mirror, WithoutTheSwitchNothingIsRemovedAndNoReasonGiven) {
    job.mirrorDeletions = false;
    run();
    // With the switch on, 300 extras would be enough for a guard to give a reason, so an empty
    // mirrorSkip shows that the guards were not consulted for the report.
    addExtras(300);
    BackupReport r = run();
    EXPECT_EQ(r.removed, 0);
    EXPECT_FALSE(r.mirrorSkip);
}

TEST_F(Mirror, UnreadableSourceEntryStopsDeletions) {
    writeFile(source() / "a.txt", "a");
    writeFile(source() / "b.txt", "b");
    run();
    FaultyFileSystem faulty;
    faulty.fail(FaultyFileSystem::Op::stat, "a.txt", EACCES);
    EXPECT_EQ(run(faulty).mirrorSkip, MirrorSkip::unreadable());  // even with no extra item
    // An unreadable entry's own copy is not an extra item either way.
    fs::remove(source() / "b.txt");
    faulty.fail(FaultyFileSystem::Op::openDirectory, "sub", EACCES);
    fs::create_directories(source() / "sub");
    BackupReport r = run(faulty);
    EXPECT_EQ(r.mirrorSkip, MirrorSkip::unreadable());
    // b.txt is gone from the source and would be a true extra; it stays only because the
    // unreadable folder stopped the deletions.
    EXPECT_TRUE(fs::exists(target() / "b.txt"));
}

TEST_F(Mirror, ForeignDataMakesTheCopyShared) {
    fs::create_directories(target());
    // Written before the first run, so the run meets a folder that already holds data it did not
    // put there.
    writeFile(target() / "someone-elses.txt", "theirs");
    EXPECT_EQ(run().mirrorSkip, MirrorSkip::sharedTarget());
    // The second run must come to the same answer: the first may not have claimed the folder as
    // its own.
    EXPECT_EQ(run().mirrorSkip, MirrorSkip::sharedTarget());
    EXPECT_TRUE(fs::exists(target() / "someone-elses.txt"));
}

TEST_F(Mirror, ARemovedFolderIsOneItemAndCanBeRestored) {
    if (!haveTool("trash-list") || !haveTool("trash-restore")) GTEST_SKIP() << "trash-cli is not installed";
    for (int i = 0; i < 40; ++i) writeFile(source() / "Ảnh" / ("p" + std::to_string(i) + ".jpg"), std::to_string(i));
    writeFile(source() / "keep.txt", "keep");
    run();
    fs::remove_all(source() / "Ảnh");
    BackupReport r = run();
    // Forty files went, but the folder is moved to the trash whole and counted once.
    EXPECT_EQ(r.removed, 1);
    EXPECT_EQ(r.summary(), "0 file mới hoặc đã đổi (0 byte), xoá 1 file không còn ở bản gốc");
    EXPECT_FALSE(fs::exists(target() / "Ảnh"));
    EXPECT_TRUE(fs::exists(target() / "keep.txt"));

    std::string listed = shell("trash-list 2>/dev/null");
    EXPECT_NE(listed.find((target() / "Ảnh").string()), std::string::npos) << listed;
    // trash-restore lists the matches and asks for a number; 0 picks the first.
    shell("cd '" + target().string() + "' && echo 0 | trash-restore '" + (target() / "Ảnh").string() +
          "' >/dev/null 2>&1");
    ASSERT_TRUE(fs::exists(target() / "Ảnh" / "p39.jpg"));
    EXPECT_EQ(readFile(target() / "Ảnh" / "p39.jpg"), "39");
}

TEST_F(Mirror, LetterCaseAccentsAndOwnFilesAreNeverExtra) {
    writeFile(source() / "readme.txt", "r");
    writeFile(source() / "Caf\xc3\xa9" / "menu.txt", "m");  // composed
    run();
    // The copy spells them otherwise: capitals, decomposed accents.
    fs::rename(target() / "readme.txt", target() / "README.TXT");
    // The same letter in two encodings: \xc3\xa9 is one character, while \xcc\x81 is an accent
    // that combines with the E before it. Names must be compared without regard to case or to this
    // form, or the folder would count as extra.
    fs::rename(target() / "Caf\xc3\xa9", target() / "CAFE\xcc\x81");
    writeFile(target() / ".DS_Store", "finder");
    writeFile(target() / "sub" / ".DS_Store", "finder");
    // The source gets the folder too, so that sub itself is no extra and only the .DS_Store inside
    // is put to the test.
    fs::create_directories(source() / "sub");
    writeFile(target() / ".vekbackup-tmp-6F1C2A3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B", "temporary");
    BackupReport r = run();
    // So few items would trip no limit, so a count of 0 means that none of them was taken for an
    // extra.
    EXPECT_EQ(r.removed, 0);
    EXPECT_FALSE(r.mirrorSkip);
    EXPECT_TRUE(fs::exists(target() / "README.TXT"));
    EXPECT_TRUE(fs::exists(target() / "CAFE\xcc\x81" / "menu.txt"));
    EXPECT_TRUE(fs::exists(target() / "sub" / ".DS_Store"));
    EXPECT_TRUE(fs::exists(target() / ".vekbackup-id"));
}

TEST_F(Mirror, FailedMoveKeepsTheItem) {
    writeFile(source() / "a.txt", "a");
    run();
    addExtras(2);
    FaultyFileSystem faulty;
    // Only extra1 fails. That extra0 is still removed shows that one failed move does not end the
    // work.
    faulty.fail(FaultyFileSystem::Op::moveToTrash, "extra1", EACCES);
    BackupReport r = run(faulty);
    EXPECT_EQ(r.removed, 1);
    EXPECT_EQ(r.keptNotTrashed, 1);
    EXPECT_TRUE(r.hasProblems());
    EXPECT_TRUE(fs::exists(target() / "extra1"));
    EXPECT_EQ(r.summary(),
              "0 file mới hoặc đã đổi (0 byte), xoá 1 file không còn ở bản gốc, 1 file thừa không chuyển được vào "
              "Thùng rác nên được giữ lại");
}

TEST_F(Mirror, LinksAreTrashedThemselvesAndNeverEntered) {
    fs::path outside = dir / "outside";
    writeFile(outside / "precious.txt", "precious");
    writeFile(source() / "a.txt", "a");
    writeFile(source() / "linked" / "x.txt", "x");
    run();
    // A link in the copy where the source has nothing, and one where the source has a folder.
    fs::create_directory_symlink(outside, target() / "stray-link");
    // The real folder has to go first, since a link cannot be made under a name in use.
    fs::remove_all(target() / "linked");
    fs::create_directory_symlink(outside, target() / "linked");
    BackupReport r = run();
    // symlink_status looks at the link itself and not at the folder it leads to.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target() / "stray-link")));
    // Only stray-link counts. The source has an entry named linked, so that name is no extra,
    // whatever stands under it in the copy.
    EXPECT_EQ(r.removed, 1);
    EXPECT_EQ(readFile(outside / "precious.txt"), "precious");
    EXPECT_TRUE(fs::is_symlink(target() / "linked"));
}

// A copy folder on a removable drive: items go to the drive's own trash, never across drives.
class MirrorOnDrive : public Mirror {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a drive image needs root";
        image = dir / "drive.img";
        mountPoint = destination() / "drive";
        fs::create_directories(mountPoint);
        // "ok" is printed only if making the image, formatting it and mounting it all succeed. The
        // errors of mount go into the output as well, so the skip message can give the reason.
        std::string made = shell("truncate -s 16M '" + image.string() + "' && mkfs.ext4 -q -F '" + image.string() +
                                 "' >/dev/null 2>&1 && mount -o loop '" + image.string() + "' '" +
                                 mountPoint.string() + "' 2>&1 && echo ok");
        if (made.find("ok") == std::string::npos) GTEST_SKIP() << "cannot mount a loop device here: " << made;
        mounted = true;
    }
    void TearDown() override {
        // TearDown also runs after a skip, hence the flag. The lazy unmount works even while
        // something still holds the drive open.
        if (mounted) ::umount2(mountPoint.c_str(), MNT_DETACH);
    }
    fs::path image, mountPoint;
    bool mounted = false;
};

TEST_F(MirrorOnDrive, ItemsLandInTheDrivesTrash) {
    job.destination = mountPoint;
    copyThenRemoveOld();
    BackupReport r = run();
    EXPECT_EQ(r.removed, 1);
    // Trash on a drive other than the home one lies at its top, in a folder named after the user's
    // id. Finding the file there shows it did not cross into the scratch home trash.
    fs::path driveTrash = mountPoint / (".Trash-" + std::to_string(::getuid()));
    EXPECT_EQ(readFile(driveTrash / "files" / "old.txt"), "old");
}

TEST_F(MirrorOnDrive, TrashFoldersAtTheRootOfADriveAreNotExtra) {
    // The copy folder is the drive's root: the drive's trash lives inside it.
    ::umount2(mountPoint.c_str(), MNT_DETACH);
    fs::remove(mountPoint);
    job.destination = destination();
    fs::create_directories(target());
    ASSERT_EQ(shell("mount -o loop '" + image.string() + "' '" + target().string() + "' 2>&1 && echo ok"), "ok\n");
    // TearDown unmounts whatever this names, so it must follow the drive to its new place.
    mountPoint = target();
    // mkfs.ext4 makes lost+found. Left in place, it would be data found before the first run, and
    // the copy could be taken for shared, as in ForeignDataMakesTheCopyShared.
    shell("rmdir '" + target().string() + "/lost+found'");
    copyThenRemoveOld();
    EXPECT_EQ(run().removed, 1);
    fs::path driveTrash = target() / (".Trash-" + std::to_string(::getuid()));
    ASSERT_TRUE(fs::exists(driveTrash));
    // Only now does the copy contain the trash folder, made by the removal in the run before; a
    // second run must leave it alone.
    BackupReport again = run();
    EXPECT_EQ(again.removed, 0);
    EXPECT_FALSE(again.mirrorSkip);
    EXPECT_TRUE(fs::exists(driveTrash / "files" / "old.txt"));
}

TEST_F(MirrorOnDrive, AFileSystemWithoutTrashKeepsTheItems) {
    ::umount2(mountPoint.c_str(), MNT_DETACH);
    // Mounted at the same place, so TearDown needs no change.
    ASSERT_EQ(::mount("none", mountPoint.c_str(), "tmpfs", 0, nullptr), 0);
    job.destination = mountPoint;
    copyThenRemoveOld();
    BackupReport r = run();
    EXPECT_EQ(r.removed, 0);
    // An item that cannot be trashed is kept and reported, never deleted outright.
    EXPECT_EQ(r.keptNotTrashed, 1);
    EXPECT_EQ(readFile(job.target() / "old.txt"), "old");
}
