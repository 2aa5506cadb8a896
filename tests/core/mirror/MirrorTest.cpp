// SPDX-License-Identifier: GPL-3.0-or-later
// Mirror deletions against the real Trash, read back by trash-cli as a user's tools would. Every test
// trashes into a scratch XDG_DATA_HOME, never into the user's own Trash.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "core/fs/ForwardingFileSystem.h"
#include "core/fs/PosixFileSystem.h"
#include "core/leaveout/LeaveOut.h"
#include "support/EngineFixture.h"
#include "support/FaultyFileSystem.h"
#include "support/Shell.h"
#include "support/TrashFolder.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

// Set before any test runs, for trash-cli as for the engine. The scratch folder lies on the file system
// of the temporary folders, so its Trash is the home Trash for the test copies.
struct ScratchDataHome {
    ScratchDataHome() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vektrash-XXXXXX";
        if (::mkdtemp(pattern.data())) root = pattern;
        fs::create_directories(root / "data");
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    }
    ~ScratchDataHome() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};
ScratchDataHome scratch;

}  // namespace

class Mirror : public EngineFixture {
protected:
    Mirror() : EngineFixture() {
        job.mirrorDeletions = true;
        fs::remove_all(homeTrash());
    }

    static fs::path homeTrash() { return scratch.root / "data" / "Trash"; }

    // Items in the copy that the source does not have, made after the first run stamped the folder.
    void addExtras(int count, const std::string& prefix = "extra") {
        for (int i = 0; i < count; ++i) writeFile(target() / (prefix + std::to_string(i)), "x");
    }
    // Runs once with a.txt and old.txt in the source, then removes old.txt from the source.
    void copyThenRemoveOld() {
        writeFile(source() / "a.txt", "a");
        writeFile(source() / "old.txt", "old");
        run();
        fs::remove(source() / "old.txt");
    }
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
        EXPECT_EQ(left, c.extras - c.removed) << c.name;
    }
}

// A source that lost sight of a big folder (swapped for a link, a drive that did not come up) lacks
// one item at the top and a thousand files below it: the guard counts the files.
TEST_F(Mirror, TheGuardCountsTheFilesInsideExtraFolders) {
    struct Case {
        const char* name;
        int filesInFolder;
        std::optional<MirrorSkip> skip;
        std::int64_t removed;
    };
    const Case cases[] = {
        {"a folder of 1 200 files against 20", 1200, MirrorSkip::tooMany(1201), 0},
        {"a folder of 15 files against 20", 15, std::nullopt, 16},
    };
    for (const auto& c : cases) {
        fs::remove_all(source());
        fs::remove_all(target());
        addSourceFiles(20);
        for (int i = 0; i < c.filesInFolder; ++i) writeFile(source() / "Media" / "sub" / std::to_string(i), "m");
        writeFile(source() / "Media" / "top.txt", "t");
        run();
        fs::remove_all(source() / "Media");
        BackupReport r = run();
        EXPECT_EQ(r.mirrorSkip, c.skip) << c.name;
        EXPECT_EQ(r.removed, c.removed) << c.name;
        EXPECT_EQ(fs::exists(target() / "Media"), c.removed == 0) << c.name;
    }
}

namespace {

// Exchanges two folders once, just after the run looked at what the copy folder's path names.
class SwapsAfterTheCheck final : public ForwardingFileSystem {
public:
    SwapsAfterTheCheck(fs::path target, fs::path other) : target_(std::move(target)), other_(std::move(other)) {}
    int stat(int dirfd, const char* name, struct stat& st) override {
        const int result = ForwardingFileSystem::stat(dirfd, name, st);
        if (dirfd == AT_FDCWD && name == target_.string() && !swapped)
            swapped = ::renameat2(AT_FDCWD, target_.c_str(), AT_FDCWD, other_.c_str(), RENAME_EXCHANGE) == 0;
        return result;
    }
    bool swapped = false;

private:
    fs::path target_, other_;
};

}  // namespace

// Another job's copy renamed into the copy folder's place while the run mirrors: the run goes on in
// the folder it wrote into, and nothing of the other copy moves.
TEST_F(Mirror, TheFolderSwappedInAfterTheCheckIsNeverTouched) {
    for (int i = 0; i < 40; ++i) writeFile(source() / ("f" + std::to_string(i)), "f");
    writeFile(source() / "gone.txt", "g");
    run();
    fs::remove(source() / "gone.txt");
    const fs::path other = destination() / "Other";
    for (int i = 0; i < 30; ++i) writeFile(other / ("theirs" + std::to_string(i)), "t");

    SwapsAfterTheCheck swapping(target(), other);
    BackupReport r = run(swapping);
    ASSERT_TRUE(swapping.swapped);
    fs::rename(other, destination() / "Swapped");  // each folder back under its own name
    fs::rename(target(), other);
    fs::rename(destination() / "Swapped", target());
    EXPECT_EQ(r.removed, 1);
    EXPECT_FALSE(fs::exists(target() / "gone.txt"));
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(fs::exists(other / ("theirs" + std::to_string(i)))) << i;
}

// A folder of the source where fstab mounts a drive, with the drive absent: its empty mount point is
// an unreadable entry, not a folder whose files were all deleted.
TEST_F(Mirror, TheEmptyFolderOfAnAbsentDriveInsideTheSourceStopsTheMirror) {
    for (int i = 0; i < 30; ++i) writeFile(source() / "Media" / ("song" + std::to_string(i)), "s");
    writeFile(source() / "notes.txt", "n");
    run();
    fs::remove_all(source() / "Media");
    fs::create_directory(source() / "Media");
    const std::string mountPoint = fs::canonical(source()).string() + "/Media";
    const FixedMountTable driveAbsent({mountPoint}, {"/"}), driveThere({mountPoint}, {"/", mountPoint});

    BackupReport r = restedEngine(systemFileSystem(), driveAbsent).run(job);
    EXPECT_EQ(r.mirrorSkip, MirrorSkip::unreadable());
    ASSERT_EQ(r.failed.size(), 1u);
    EXPECT_EQ(r.failed.front(), (FailedItem{"Media", "Ổ đĩa của thư mục này chưa được gắn"}));
    EXPECT_EQ(r.removed, 0);
    EXPECT_TRUE(fs::exists(target() / "Media" / "song29"));

    // Mounted (and now empty for real), its files are gone from the source.
    BackupReport mounted = restedEngine(systemFileSystem(), driveThere).run(job);
    EXPECT_FALSE(mounted.mirrorSkip);
    EXPECT_EQ(mounted.removed, 30);
}

namespace {

// A cache cleaner at work while the run walks: each entry is deleted for real just before the run
// opens or reads it, after the folder was listed.
class CleansAsItGoes final : public ForwardingFileSystem {
public:
    int openForReading(int dirfd, const char* name) override {
        if (std::string_view(name).starts_with("cache")) (void)::unlinkat(dirfd, name, 0);
        return ForwardingFileSystem::openForReading(dirfd, name);
    }
    int openDirectory(int dirfd, const char* name, bool followLink) override {
        if (std::string_view(name) == "thumbnails") (void)ForwardingFileSystem::remove(dirfd, name);
        return ForwardingFileSystem::openDirectory(dirfd, name, followLink);
    }
    int stat(int dirfd, const char* name, struct stat& st) override {
        if (std::string_view(name) == "lock") (void)::unlinkat(dirfd, name, 0);
        return ForwardingFileSystem::stat(dirfd, name, st);
    }
};

}  // namespace

TEST_F(Mirror, EntriesDeletedWhileTheRunWalksAreGoneNotFailures) {
    writeFile(source() / "keep.txt", "k");
    run();
    for (int i = 0; i < 20; ++i) writeFile(source() / ("cache" + std::to_string(i)), "c");
    for (int i = 0; i < 20; ++i) writeFile(source() / "thumbnails" / ("t" + std::to_string(i)), "t");
    writeFile(source() / "lock", "l");
    CleansAsItGoes cleaning;
    BackupReport r = run(cleaning);
    EXPECT_TRUE(r.failed.empty()) << r.failed.front();
    EXPECT_FALSE(r.mirrorSkip);
    EXPECT_EQ(r.scanned, 1);
    EXPECT_EQ(r.copied, 0);
    EXPECT_FALSE(r.hasProblems());
}

TEST_F(Mirror, WhenTwoGuardsApplyTheEarlierOneDecides) {
    struct Case {
        const char* name;
        int sourceFiles;
        int extras;
        bool unreadable;  // one source entry cannot be read
        bool shared;      // the copy folder is stamped shared
        MirrorSkip skip;
    };
    const Case cases[] = {
        {"unreadable and shared", 5, 3, true, true, MirrorSkip::unreadable()},
        {"unreadable and too many", 50, 150, true, false, MirrorSkip::unreadable()},
        {"shared and empty source", 0, 3, false, true, MirrorSkip::sharedTarget()},
        {"shared and too many", 50, 150, false, true, MirrorSkip::sharedTarget()},
        {"empty source and too many", 0, 150, false, false, MirrorSkip::emptySource()},
    };
    for (const auto& c : cases) {
        fs::remove_all(source());
        fs::create_directories(source());
        fs::remove_all(target());
        addSourceFiles(c.sourceFiles);
        if (c.unreadable) writeFile(source() / "locked.txt", "l");
        run();  // stamps the copy folder as ours
        if (c.shared) writeFile(target() / ".vekbackup-id", job.id.toString() + " shared\n");
        addExtras(c.extras);
        FaultyFileSystem faulty;
        if (c.unreadable) faulty.fail(FaultyFileSystem::Op::stat, "locked.txt", EACCES);
        BackupReport r = run(faulty);
        EXPECT_EQ(r.mirrorSkip, c.skip) << c.name;
        EXPECT_EQ(r.removed, 0) << c.name;
        int left = 0;
        for (auto& e : fs::directory_iterator(target())) left += e.path().filename().string().starts_with("extra");
        EXPECT_EQ(left, c.extras) << c.name;
    }
}

TEST_F(Mirror, WithoutTheSwitchNothingIsRemovedAndNoReasonGiven) {
    job.mirrorDeletions = false;
    run();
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
    EXPECT_TRUE(fs::exists(target() / "b.txt"));
}

TEST_F(Mirror, ForeignDataMakesTheCopyShared) {
    fs::create_directories(target());
    writeFile(target() / "someone-elses.txt", "theirs");
    EXPECT_EQ(run().mirrorSkip, MirrorSkip::sharedTarget());
    EXPECT_EQ(run().mirrorSkip, MirrorSkip::sharedTarget());
    EXPECT_TRUE(fs::exists(target() / "someone-elses.txt"));
}

// The folder goes to the Trash as one item, restorable whole; the summary counts the files in it.
TEST_F(Mirror, ARemovedFolderIsMovedWholeCountsItsFilesAndCanBeRestored) {
    if (!haveTool("trash-list") || !haveTool("trash-restore")) GTEST_SKIP() << "trash-cli is not installed";
    for (int i = 0; i < 40; ++i) writeFile(source() / "Ảnh" / ("p" + std::to_string(i) + ".jpg"), std::to_string(i));
    writeFile(source() / "keep.txt", "keep");
    run();
    fs::remove_all(source() / "Ảnh");
    BackupReport r = run();
    EXPECT_EQ(r.removed, 40);
    EXPECT_EQ(r.summary(), "0 file mới hoặc đã đổi (0 byte), xoá 40 file không còn ở bản gốc");
    EXPECT_FALSE(fs::exists(target() / "Ảnh"));
    EXPECT_TRUE(fs::exists(target() / "keep.txt"));

    std::string listed = shell("trash-list 2>/dev/null");
    EXPECT_NE(listed.find((target() / "Ảnh").string()), std::string::npos) << listed;
    shell("cd '" + target().string() + "' && echo 0 | trash-restore '" + (target() / "Ảnh").string() +
          "' >/dev/null 2>&1");
    ASSERT_TRUE(fs::exists(target() / "Ảnh" / "p39.jpg"));
    EXPECT_EQ(readFile(target() / "Ảnh" / "p39.jpg"), "39");
}

// The engine is told whose Trash to use, and nothing below it asks the environment again: an extra
// item and a copy whose source changed kind both go to the Trash of the data folder it was given.
TEST_F(Mirror, WhatARunTrashesGoesToTheTrashOfTheOwnerTheEngineWasGiven) {
    job.keepVersions = false;  // the old copy of a changed kind goes to the Trash, not among the versions
    writeFile(source() / "keep.txt", "keep");
    writeFile(source() / "old.txt", "old");
    writeFile(source() / "kind", "a file");
    run();
    fs::remove(source() / "old.txt");
    fs::remove(source() / "kind");
    writeFile(source() / "kind" / "inside.txt", "now a folder");
    const fs::path given = dir / "given-data";
    const BackupReport r = BackupEngine(systemFileSystem(), systemMountTable(), &filesAtRest, copyWorkersInTests(), 0,
                                        TrashOwner{given, ::getuid()})
                               .run(job);
    EXPECT_TRUE(r.failed.empty()) << r.failed.front();
    EXPECT_EQ(r.removed, 2);
    EXPECT_EQ(trashedFiles(given / "Trash"), (std::vector<std::string>{"kind", "old.txt"}));
    EXPECT_EQ(readFile(given / "Trash" / "files" / "kind"), "a file");
    EXPECT_TRUE(trashedFiles(homeTrash()).empty());
    EXPECT_EQ(readFile(target() / "kind" / "inside.txt"), "now a folder");
}

TEST_F(Mirror, LetterCaseAccentsAndOwnFilesAreNeverExtra) {
    writeFile(source() / "readme.txt", "r");
    writeFile(source() / "Caf\xc3\xa9" / "menu.txt", "m");  // composed
    run();
    // The copy spells them otherwise: capitals, decomposed accents.
    fs::rename(target() / "readme.txt", target() / "README.TXT");
    fs::rename(target() / "Caf\xc3\xa9", target() / "CAFE\xcc\x81");
    writeFile(target() / ".DS_Store", "finder");
    writeFile(target() / "sub" / ".DS_Store", "finder");
    fs::create_directories(source() / "sub");
    writeFile(target() / ".vekbackup-tmp-6F1C2A3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B", "temporary");
    BackupReport r = run();
    EXPECT_EQ(r.removed, 0);
    EXPECT_FALSE(r.mirrorSkip);
    EXPECT_TRUE(fs::exists(target() / "README.TXT"));
    EXPECT_TRUE(fs::exists(target() / "CAFE\xcc\x81" / "menu.txt"));
    EXPECT_TRUE(fs::exists(target() / "sub" / ".DS_Store"));
    EXPECT_TRUE(fs::exists(target() / ".vekbackup-id"));
}

TEST_F(Mirror, FailedMoveKeepsTheItem) {
    struct Case {
        FaultyFileSystem::Op op;
        const char* name;
    };
    const Case cases[] = {{FaultyFileSystem::Op::moveToTrash, "extra1"},
                          {FaultyFileSystem::Op::writeNewFile, "extra1.trashinfo"}};
    writeFile(source() / "a.txt", "a");
    run();
    for (const auto& c : cases) {
        fs::remove_all(homeTrash());
        addExtras(2);
        FaultyFileSystem faulty;
        faulty.fail(c.op, c.name, EACCES);
        BackupReport r = run(faulty);
        EXPECT_EQ(r.removed, 1) << c.name;
        EXPECT_EQ(r.keptNotTrashed, 1) << c.name;
        EXPECT_TRUE(r.hasProblems()) << c.name;
        EXPECT_EQ(readFile(target() / "extra1"), "x") << c.name;
        EXPECT_EQ(r.summary(),
                  "0 file mới hoặc đã đổi (0 byte), xoá 1 file không còn ở bản gốc, 1 file thừa không chuyển được "
                  "vào Thùng rác nên được giữ lại")
            << c.name;
        // Nothing of the kept item is left in the Trash.
        EXPECT_EQ(trashedFiles(homeTrash()), std::vector<std::string>{"extra0"}) << c.name;
        auto items = readTrash(homeTrash());
        ASSERT_EQ(items.size(), 1u) << c.name;
        EXPECT_EQ(items[0].name, "extra0") << c.name;
    }
}

TEST_F(Mirror, LinksAreTrashedThemselvesAndNeverEntered) {
    fs::path outside = dir / "outside";
    writeFile(outside / "precious.txt", "precious");
    writeFile(source() / "a.txt", "a");
    writeFile(source() / "linked" / "x.txt", "x");
    run();
    // A link in the copy where the source has nothing, and one where the source has a folder.
    fs::create_directory_symlink(outside, target() / "stray-link");
    fs::remove_all(target() / "linked");
    fs::create_directory_symlink(outside, target() / "linked");
    BackupReport r = run();
    EXPECT_FALSE(fs::exists(fs::symlink_status(target() / "stray-link")));
    EXPECT_EQ(r.removed, 1);
    EXPECT_EQ(readFile(outside / "precious.txt"), "precious");
    EXPECT_TRUE(fs::is_symlink(target() / "linked"));
}

namespace {

// Files whose content names where they were: "copy:<path below the copy>" or "outside:<name>".
void writeNamed(const fs::path& root, const std::string& tag, const std::string& relative) {
    writeFile(root / relative, tag + ":" + relative);
}

// A folder of the copy swapped with a link to a folder outside it and back, the way an attacker who
// can write to the drive would race the move: the real folder goes aside, the link takes its place.
struct Swap {
    fs::path folder, link, aside;
    void plantLink() const {
        fs::rename(folder, aside);
        fs::rename(link, folder);
    }
    void restore() const {
        fs::rename(folder, link);
        fs::rename(aside, folder);
    }
};

// Plants the link at a chosen step of the moves to the Trash, from the first record written on: while
// the item's folder is being opened, or between that and the move itself.
class PlantsALink final : public ForwardingFileSystem {
public:
    enum class When { whileOpening, beforeMoving };
    PlantsALink(When when, Swap swap) : when_(when), swap_(std::move(swap)) {}

    int writeNewFile(int dirfd, const char* name, std::string_view bytes, mode_t mode) override {
        armed_ = true;
        return ForwardingFileSystem::writeNewFile(dirfd, name, bytes, mode);
    }
    int openDirectory(int dirfd, const char* name, bool followLink) override {
        if (!armed_ || when_ != When::whileOpening || name != swap_.folder.filename())
            return ForwardingFileSystem::openDirectory(dirfd, name, followLink);
        // The clean-up after the moves opens folders on several threads.
        std::lock_guard guard(swapping_);
        swap_.plantLink();
        int fd = ForwardingFileSystem::openDirectory(dirfd, name, followLink);
        swap_.restore();
        return fd;
    }
    int moveToTrash(int dirfd, const char* name, int filesDir, const char* trashName) override {
        if (!armed_ || when_ != When::beforeMoving)
            return ForwardingFileSystem::moveToTrash(dirfd, name, filesDir, trashName);
        swap_.plantLink();
        int result = ForwardingFileSystem::moveToTrash(dirfd, name, filesDir, trashName);
        swap_.restore();
        return result;
    }

private:
    When when_;
    Swap swap_;
    std::atomic<bool> armed_ = false;
    std::mutex swapping_;
};

// Starts `onFirst` at the first record written to the Trash, once the extra items are all known.
class StartsOnFirstRecord final : public ForwardingFileSystem {
public:
    explicit StartsOnFirstRecord(std::function<void()> onFirst) : onFirst_(std::move(onFirst)) {}
    int writeNewFile(int dirfd, const char* name, std::string_view bytes, mode_t mode) override {
        std::call_once(once_, onFirst_);
        return ForwardingFileSystem::writeNewFile(dirfd, name, bytes, mode);
    }

private:
    std::function<void()> onFirst_;
    std::once_flag once_;
};

}  // namespace

// What the Trash holds must be the copy's own items, each recorded where it was in the copy, and
// nothing outside the copy may have moved.
class MirrorRace : public Mirror {
protected:
    // Extra files "e0".."e<count-1>" in the copy's folders `folders`, kept files "k…" in the source's,
    // and files of the same names outside the copy.
    void build(const std::vector<std::string>& folders, int extras, int keptPerFolder) {
        for (const auto& folder : folders)
            for (int i = 0; i < keptPerFolder; ++i) writeFile(source() / folder / ("k" + std::to_string(i)), "k");
        run();
        for (const auto& folder : folders)
            for (int i = 0; i < extras; ++i) writeNamed(target(), "copy", folder + "/e" + std::to_string(i));
        for (int i = 0; i < extras; ++i) writeNamed(outside(), "outside", "e" + std::to_string(i));
        fs::create_directory_symlink(outside(), dir / "link");
    }
    fs::path outside() const { return dir / "outside"; }
    Swap swapOf(const std::string& folder) const { return {target() / folder, dir / "link", dir / "aside"}; }

    // Checks the outside folder and the Trash; answers how many items the Trash holds.
    std::size_t checkTrash(int outsideFiles) {
        for (int i = 0; i < outsideFiles; ++i) {
            const std::string name = "e" + std::to_string(i);
            EXPECT_EQ(readFile(outside() / name), "outside:" + name);
        }
        const fs::path realTarget = fs::canonical(target());
        auto items = readTrash(homeTrash());
        EXPECT_EQ(trashedFiles(homeTrash()).size(), items.size());
        for (const auto& item : items) {
            EXPECT_TRUE(item.parsed) << item.name;
            const std::string content = readFile(homeTrash() / "files" / item.name);
            EXPECT_TRUE(content.starts_with("copy:")) << item.name << " holds " << content;
            EXPECT_EQ(item.path, (realTarget / content.substr(5)).string());
        }
        return items.size();
    }
    // Extra files still in the copy.
    int extrasLeft(const std::vector<std::string>& folders) const {
        int left = 0;
        for (const auto& folder : folders)
            for (auto& e : fs::directory_iterator(target() / folder))
                left += e.path().filename().string().starts_with("e");
        return left;
    }
};

TEST_F(MirrorRace, ALinkPlantedAfterTheWalkNeverRedirectsAMove) {
    struct Case {
        const char* name;
        PlantsALink::When when;
        std::int64_t removed, kept;
    };
    const Case cases[] = {
        {"a link where the folder is opened", PlantsALink::When::whileOpening, 2, 3},
        {"a link between opening and moving", PlantsALink::When::beforeMoving, 5, 0},
    };
    build({"d0"}, 3, 1);
    writeFile(target() / "a-first", "copy:a-first");  // the first item recorded is not in the folder
    writeFile(target() / "z-last", "copy:z-last");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlantsALink planting(c.when, swapOf("d0"));
        BackupReport r = run(planting);
        EXPECT_EQ(r.removed, c.removed);
        EXPECT_EQ(r.keptNotTrashed, c.kept);
        EXPECT_EQ(checkTrash(3), static_cast<std::size_t>(c.removed));
        EXPECT_TRUE(fs::is_symlink(dir / "link"));
        EXPECT_EQ(extrasLeft({"d0"}), c.kept);
        // Put the copy back as it was for the next case.
        fs::remove_all(homeTrash());
        for (int i = 0; i < 3; ++i) writeNamed(target(), "copy", "d0/e" + std::to_string(i));
        writeFile(target() / "a-first", "copy:a-first");
        writeFile(target() / "z-last", "copy:z-last");
    }
}

TEST_F(MirrorRace, SwappingAFolderForALinkDuringTheMovesMovesNothingFromOutside) {
    const std::vector<std::string> folders{"d0", "d1", "d2", "d3"};
    const int perFolder = 500;
    build(folders, perFolder, perFolder);  // 2 000 extra items against 2 000 files: not too many

    // From the first record on, another thread swaps d0 for a link to the outside folder and back,
    // again and again, until the run is over. The engine waits for it now and then, so the swaps
    // are spread over the whole phase.
    const Swap swap = swapOf("d0");
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper;
    auto waitForASwap = [&] {
        const long seen = swaps.load();
        while (swaps.load() == seen) std::this_thread::yield();
    };
    StartsOnFirstRecord racing([&] {
        swapper = std::thread([&] {
            while (!stop.load()) {
                swap.plantLink();
                std::this_thread::yield();
                swap.restore();
                ++swaps;
            }
        });
        waitForASwap();
    });
    struct WaitsNowAndThen final : public ForwardingFileSystem {
        WaitsNowAndThen(FileSystem& inner, std::function<void()> wait)
            : ForwardingFileSystem(inner), wait_(std::move(wait)) {}
        int moveToTrash(int dirfd, const char* name, int filesDir, const char* trashName) override {
            if (++moves_ % 20 == 0) wait_();
            return ForwardingFileSystem::moveToTrash(dirfd, name, filesDir, trashName);
        }
        std::function<void()> wait_;
        int moves_ = 0;
    } waiting(racing, waitForASwap);

    BackupReport r;
    {
        struct Stop {
            std::atomic<bool>& stop;
            std::thread& swapper;
            ~Stop() {  // also when the run throws
                stop = true;
                if (swapper.joinable()) swapper.join();
            }
        } stopping{stop, swapper};
        r = run(waiting);
    }

    EXPECT_GT(swaps.load(), 50);
    EXPECT_FALSE(r.mirrorSkip);
    EXPECT_EQ(r.removed + r.keptNotTrashed, 4 * perFolder);
    EXPECT_GE(r.removed, 3 * perFolder);  // d1 to d3 were never swapped
    EXPECT_EQ(checkTrash(perFolder), static_cast<std::size_t>(r.removed));
    EXPECT_EQ(extrasLeft(folders), r.keptNotTrashed);
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
}

// A copy folder on a removable drive: items go to the drive's own trash, never across drives.
class MirrorOnDrive : public Mirror {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a drive image needs root";
        image = dir / "drive.img";
        mountPoint = destination() / "drive";
        fs::create_directories(mountPoint);
        std::string made = shell("truncate -s 16M '" + image.string() + "' && mkfs.ext4 -q -F '" + image.string() +
                                 "' >/dev/null 2>&1 && mount -o loop '" + image.string() + "' '" + mountPoint.string() +
                                 "' 2>&1 && echo ok");
        if (made.find("ok") == std::string::npos) GTEST_SKIP() << "cannot mount a loop device here: " << made;
        mounted = true;
    }
    void TearDown() override {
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
    fs::path driveTrash = mountPoint / (".Trash-" + std::to_string(::getuid()));
    EXPECT_EQ(readFile(driveTrash / "files" / "old.txt"), "old");
}

TEST_F(MirrorOnDrive, TheDrivesTrashFolderIsChosenAndCheckedAsTrashToolsExpect) {
    const std::string uid = std::to_string(::getuid());
    const fs::path shared = mountPoint / ".Trash", own = mountPoint / (".Trash-" + uid);
    const fs::path decoy = mountPoint / "decoy";
    struct Case {
        const char* name;
        std::function<void()> prepare;
        fs::path trash;  // where old.txt lands; empty: it stays
    };
    const Case cases[] = {
        {"no shared Trash", [] {}, own},
        {"a shared Trash with the sticky bit",
         [&] {
             fs::create_directory(shared);
             fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
         },
         shared / uid},
        {"a shared Trash without the sticky bit",
         [&] {
             fs::create_directory(shared);
             fs::permissions(shared, fs::perms::all);
         },
         own},
        {"a shared Trash that is a link",
         [&] {
             fs::create_directory(decoy);
             fs::permissions(decoy, fs::perms::all | fs::perms::sticky_bit);
             fs::create_directory_symlink(decoy, shared);
         },
         own},
        {"our Trash folder is a link",
         [&] {
             fs::create_directory(decoy);
             fs::create_directory_symlink(decoy, own);
         },
         {}},
        {"our Trash folder belongs to someone else",
         [&] {
             fs::create_directory(own);
             ASSERT_EQ(::chown(own.c_str(), 4321, 4321), 0);
         },
         {}},
    };
    job.destination = mountPoint;
    // Where no Trash can be had the item would go among the older versions; here it stays in sight.
    job.keepVersions = false;
    copyThenRemoveOld();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& p : {shared, own, decoy}) fs::remove_all(p);
        writeFile(target() / "old.txt", "old");
        c.prepare();
        BackupReport r = run();
        EXPECT_EQ(r.removed, c.trash.empty() ? 0 : 1);
        EXPECT_EQ(r.keptNotTrashed, c.trash.empty() ? 1 : 0);
        if (c.trash.empty()) {
            // Not this item's fault: the drive offers no Trash of the user's, and the run says so.
            EXPECT_EQ(r.keptNoTrash, 1);
            EXPECT_NE(r.summary().find("không thể tạo Thùng rác trên ổ đĩa này"), std::string::npos) << r.summary();
            EXPECT_EQ(readFile(target() / "old.txt"), "old");
            EXPECT_TRUE(!fs::exists(decoy) || fs::is_empty(decoy));
            continue;
        }
        EXPECT_EQ(readFile(c.trash / "files" / "old.txt"), "old");
        auto items = readTrash(c.trash);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].path, "Docs/old.txt");  // relative to the drive's top folder
        EXPECT_EQ(fs::status(c.trash).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_TRUE(!fs::exists(decoy) || fs::is_empty(decoy));
    }
}

TEST_F(MirrorOnDrive, TrashToolsListAndRestoreWhatWasTrashed) {
    if (!haveTool("trash-list") || !haveTool("trash-restore")) GTEST_SKIP() << "trash-cli is not installed";
    job.destination = mountPoint;
    const std::string odd = "50% #1 & [x].txt";
    writeFile(source() / "Ảnh mới" / "p.jpg", "p");
    writeFile(source() / odd, "odd");
    copyThenRemoveOld();
    fs::remove_all(source() / "Ảnh mới");
    fs::remove(source() / odd);
    EXPECT_EQ(run().removed, 3);

    const std::string listed = shell("trash-list 2>/dev/null");
    for (const char* name : {"old.txt", "Ảnh mới", "50% #1 & [x].txt"})
        EXPECT_NE(listed.find((target() / name).string()), std::string::npos) << name << " not in\n" << listed;
    for (const std::string& name : {std::string("Ảnh mới"), odd}) {
        shell("cd '" + target().string() + "' && echo 0 | trash-restore '" + (target() / name).string() +
              "' >/dev/null 2>&1");
    }
    EXPECT_EQ(readFile(target() / "Ảnh mới" / "p.jpg"), "p");
    EXPECT_EQ(readFile(target() / odd), "odd");
    EXPECT_FALSE(fs::exists(target() / "old.txt"));
}

TEST_F(MirrorOnDrive, TrashFoldersAtTheRootOfADriveAreNotExtra) {
    // The copy folder is the drive's root: the drive's trash lives inside it.
    ::umount2(mountPoint.c_str(), MNT_DETACH);
    fs::remove(mountPoint);
    job.destination = destination();
    fs::create_directories(target());
    ASSERT_EQ(shell("mount -o loop '" + image.string() + "' '" + target().string() + "' 2>&1 && echo ok"), "ok\n");
    mountPoint = target();
    shell("rmdir '" + target().string() + "/lost+found'");
    copyThenRemoveOld();
    EXPECT_EQ(run().removed, 1);
    fs::path driveTrash = target() / (".Trash-" + std::to_string(::getuid()));
    ASSERT_TRUE(fs::exists(driveTrash));
    BackupReport again = run();
    EXPECT_EQ(again.removed, 0);
    EXPECT_FALSE(again.mirrorSkip);
    EXPECT_TRUE(fs::exists(driveTrash / "files" / "old.txt"));
}

TEST_F(MirrorOnDrive, AFileSystemWithoutTrashKeepsTheItems) {
    ::umount2(mountPoint.c_str(), MNT_DETACH);
    ASSERT_EQ(::mount("none", mountPoint.c_str(), "tmpfs", 0, nullptr), 0);
    job.destination = mountPoint;
    job.keepVersions = false;
    copyThenRemoveOld();
    BackupReport r = run();
    EXPECT_EQ(r.removed, 0);
    EXPECT_EQ(r.keptNotTrashed, 1);
    EXPECT_EQ(r.keptNoTrash, 1);
    EXPECT_EQ(readFile(job.target() / "old.txt"), "old");
}

// A job that keeps older versions puts them there instead: out of the copy, still on the drive, never
// deleted outright, and the run says where they went.
TEST_F(MirrorOnDrive, AFileSystemWithoutTrashTakesTheItemsAmongTheOlderVersions) {
    ::umount2(mountPoint.c_str(), MNT_DETACH);
    ASSERT_EQ(::mount("none", mountPoint.c_str(), "tmpfs", 0, nullptr), 0);
    job.destination = mountPoint;
    copyThenRemoveOld();
    fs::create_directories(target() / "gone" / "deep");
    writeFile(target() / "gone" / "deep" / "a.txt", "a");
    BackupReport r = run();
    EXPECT_EQ(r.removed, 2);
    EXPECT_EQ(r.versions.movedExtras, 2);
    EXPECT_EQ(r.keptNotTrashed, 0);
    EXPECT_FALSE(fs::exists(target() / "old.txt"));
    EXPECT_FALSE(fs::exists(target() / "gone"));
    const fs::path versions = target() / ".vekbackup-versions";
    ASSERT_TRUE(fs::is_directory(versions));
    std::vector<fs::path> runs;
    for (const auto& e : fs::directory_iterator(versions)) runs.push_back(e.path());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(readFile(runs[0] / "old.txt"), "old");
    EXPECT_EQ(readFile(runs[0] / "gone" / "deep" / "a.txt"), "a");
    EXPECT_EQ(r.versions.heldFiles, 2);
    EXPECT_NE(r.summary().find("vào thư mục phiên bản cũ"), std::string::npos) << r.summary();
    // Not extra items of the next run, nor counted among its files.
    BackupReport again = run();
    EXPECT_EQ(again.removed, 0);
    EXPECT_EQ(again.versions.heldFiles, 2);
}

// exFAT through FUSE cannot refuse to replace in a rename; a second item of a name the drive's Trash
// already holds must still land beside the first, never over it.
TEST_F(MirrorOnDrive, ADriveThatCannotRefuseToReplaceKeepsEveryTrashedItem) {
    if (!haveTool("mount.exfat-fuse") || !haveTool("mkfs.exfat")) GTEST_SKIP() << "exfat-fuse is not installed";
    ::umount2(mountPoint.c_str(), MNT_DETACH);
    const fs::path exfat = dir / "exfat.img";
    const std::string loop = shell("truncate -s 16M '" + exfat.string() + "' && mkfs.exfat '" + exfat.string() +
                                   "' >/dev/null 2>&1 && losetup -f --show '" + exfat.string() + "'");
    if (!loop.starts_with("/dev/")) GTEST_SKIP() << "cannot attach a loop device here: " << loop;
    const std::string device = loop.substr(0, loop.find('\n'));
    struct Detach {
        std::string device;
        fs::path mountPoint;
        ~Detach() {
            ::umount2(mountPoint.c_str(), 0);
            shell("losetup -d '" + device + "'");
        }
    } detach{device, mountPoint};
    ASSERT_EQ(shell("mount.exfat-fuse '" + device + "' '" + mountPoint.string() + "' >/dev/null 2>&1 && echo ok"),
              "ok\n");
    mounted = false;  // unmounted above, by its own rule

    // A file in the Trash without its record, as an interrupted trash tool leaves it.
    const fs::path trash = mountPoint / (".Trash-" + std::to_string(::getuid()));
    writeFile(trash / "files" / "old.txt", "orphan");
    job.destination = mountPoint;
    copyThenRemoveOld();
    ASSERT_EQ(run().removed, 1);
    writeFile(target() / "old.txt", "old again");
    ASSERT_EQ(run().removed, 1);
    EXPECT_EQ(readFile(trash / "files" / "old.txt"), "orphan");
    EXPECT_EQ(readFile(trash / "files" / "old.txt.2"), "old");
    EXPECT_EQ(readFile(trash / "files" / "old.txt.3"), "old again");
    auto items = readTrash(trash);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].name, "old.txt.2");
    EXPECT_EQ(items[1].name, "old.txt.3");
    for (const auto& item : items) EXPECT_EQ(item.path, "Docs/old.txt") << item.name;
}

// Patterns added after copies were made: those copies stay where they are, and the guards count as if
// they were not there. A real deletion in the same run still goes to the Trash.
TEST_F(Mirror, WhatIsLeftOutIsNeverAnExtraItem) {
    addSourceFiles(20);
    for (int i = 0; i < 150; ++i) writeFile(source() / "web" / "node_modules" / ("m" + std::to_string(i)), "m");
    for (int i = 0; i < 5; ++i) writeFile(source() / ("scratch" + std::to_string(i) + ".tmp"), "t");
    for (int i = 0; i < 5; ++i) writeFile(source() / "thumbs" / ("t" + std::to_string(i)), "t");
    writeFile(source() / "gone.txt", "g");
    run();
    const std::set<std::string> before = listTree(target());

    job.leaveOut = {"node_modules/", "*.tmp"};
    writeFile(source() / "thumbs" / "CACHEDIR.TAG", std::string(cacheTagSignature));
    fs::remove(source() / "gone.txt");
    // Gone from the source as well: left out, its copy is still no extra item.
    fs::remove(source() / "scratch0.tmp");
    BackupReport r = run();
    EXPECT_FALSE(r.mirrorSkip);
    EXPECT_EQ(r.removed, 1);
    EXPECT_EQ(r.scanned, 21);         // the tag is copied
    EXPECT_EQ(r.leftOut, 1 + 4 + 5);  // the folder, the four files, what the tagged folder holds
    std::set<std::string> expected = before;
    expected.erase("gone.txt");
    expected.insert("thumbs/CACHEDIR.TAG");
    EXPECT_EQ(listTree(target()), expected);
    EXPECT_EQ(trashedFiles(homeTrash()), (std::vector<std::string>{"gone.txt"}));

    // Hardly anything but left-out items in the source now: the guard weighs the 20 files it lost
    // against the one it holds, never the 150 left out.
    fs::remove_all(source() / "kept");
    BackupReport emptied = run();
    EXPECT_FALSE(emptied.mirrorSkip);
    EXPECT_EQ(emptied.removed, 20);  // the folder of 20 files the source lost
}

namespace {

// Counts the looks at the folders and entries of both trees.
class CountingDrive final : public ForwardingFileSystem {
public:
    CountingDrive() : ForwardingFileSystem(systemFileSystem()) {}
    int openDirectory(int dirfd, const char* name, bool followLink) override {
        ++calls;
        return ForwardingFileSystem::openDirectory(dirfd, name, followLink);
    }
    int stat(int dirfd, const char* name, struct stat& st) override {
        ++calls;
        return ForwardingFileSystem::stat(dirfd, name, st);
    }
    int listEntries(int fd, DirectoryListing& listing) override {
        ++calls;
        return ForwardingFileSystem::listEntries(fd, listing);
    }
    std::atomic<int> calls = 0;  // the copies' attributes are read ahead on a second thread
};

}  // namespace

// A left-out folder costs a look at its name, not a walk of what it holds, in the source and in the
// copy alike (copies made before the pattern stay there).
TEST_F(Mirror, ANoOpRunNeverWalksALeftOutFolder) {
    for (int i = 0; i < 5; ++i) writeFile(source() / ("f" + std::to_string(i)), "f");
    for (int i = 0; i < 40; ++i)
        for (int k = 0; k < 10; ++k)
            writeFile(source() / "build" / ("d" + std::to_string(i)) / ("o" + std::to_string(k)), "o");
    run();
    CountingDrive walkingIt;
    BackupReport whole = run(walkingIt);
    ASSERT_EQ(whole.copied, 0);

    job.leaveOut = {"/build/"};
    CountingDrive leavingItOut;
    BackupReport r = run(leavingItOut);
    EXPECT_EQ(r.copied, 0);
    EXPECT_EQ(r.removed, 0);
    EXPECT_EQ(r.leftOut, 1);
    EXPECT_GT(walkingIt.calls.load(), 400);
    EXPECT_LT(leavingItOut.calls.load(), 60);
    EXPECT_TRUE(fs::exists(target() / "build" / "d39" / "o9"));
}
