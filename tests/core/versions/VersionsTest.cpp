// SPDX-License-Identifier: GPL-3.0-or-later
// The older versions of the copies: what a replacement keeps, how versions give way to copies on a
// full drive, how old run folders are thinned, and that a run which changes nothing never looks at them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/base/ReservedNames.h"
#include "core/fs/ForwardingFileSystem.h"
#include "core/lang/Lang.h"
#include "core/run/BackupEngine.h"
#include "core/versions/RunFolderName.h"
#include "core/versions/Thinning.h"
#include "core/versions/VersionsIndex.h"
#include "support/FaultyFileSystem.h"
#include "support/TempDir.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

TimePoint at(long long secondsSince1970) { return Clock::from_time_t(secondsSince1970); }

// 2026-11-12 08:00:00 UTC, a Thursday.
constexpr long long kBase = 1'794'470'400;

// A drive with room to spare whatever the disk under the tests holds, so that only the runs decide
// what is kept; and a log of the names every call on it asked for.
class RoomyDrive final : public ForwardingFileSystem {
public:
    int statFileSystem(int fd, struct statfs& st) override {
        const int r = ForwardingFileSystem::statFileSystem(fd, st);
        st.f_frsize = 4096;
        st.f_blocks = 1ull << 28;  // 1 TiB
        st.f_bavail = st.f_bfree = freeBlocks;
        return r;
    }
    fsblkcnt_t freeBlocks = 1ull << 27;
    int openDirectory(int dirfd, const char* name, bool followLink) override {
        note(name);
        {
            std::lock_guard guard(lock_);
            opened_.insert(name);
        }
        return ForwardingFileSystem::openDirectory(dirfd, name, followLink);
    }
    int stat(int dirfd, const char* name, struct stat& st) override {
        note(name);
        return ForwardingFileSystem::stat(dirfd, name, st);
    }
    int readFile(int dirfd, const char* name, std::string& bytes) override {
        note(name);
        return ForwardingFileSystem::readFile(dirfd, name, bytes);
    }
    std::set<std::string> names() {
        std::lock_guard guard(lock_);
        return names_;
    }
    std::set<std::string> opened() {
        std::lock_guard guard(lock_);
        return opened_;
    }
    void forget() {
        std::lock_guard guard(lock_);
        names_.clear();
        opened_.clear();
    }

private:
    void note(const char* name) {
        std::lock_guard guard(lock_);
        names_.insert(name);
    }
    std::mutex lock_;  // the engine reads attributes ahead on a second thread
    std::set<std::string> names_;
    std::set<std::string> opened_;
};

class Versions : public ::testing::Test {
protected:
    Versions() {
        Lang::shared().install("vi", {});
        fs::create_directories(source());
        fs::create_directories(dir / "dst");
        job.source = source();
        job.destination = dir / "dst";
    }

    fs::path source() const { return dir / "src" / "Docs"; }
    fs::path versions() const { return job.target() / reserved::versionsName; }
    fs::path runFolder(long long start) const { return versions() / runFolderName(at(start)); }

    // A run that starts at `start` (seconds since 1970), the files written well before it.
    BackupReport runAt(long long start, FileSystem* through = nullptr) {
        BackupEngine engine(through ? *through : drive, systemMountTable(), [start] { return at(start); });
        return engine.run(job);
    }
    // A source file with its content and time (seconds since 1970).
    void put(const std::string& path, const std::string& content, long long modified) {
        writeFile(source() / path, content);
        setMtime(source() / path, modified);
    }
    std::vector<std::string> runFolders() const {
        std::vector<std::string> names;
        if (fs::exists(versions()))
            for (const auto& e : fs::directory_iterator(versions())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
    BackupJob job;
    RoomyDrive drive;
};

long long mtimeOf(const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

TEST_F(Versions, EachReplacedCopyIsKeptWholeWithItsTimesModeAndAttributes) {
    put("a.txt", "first", kBase - 3600);
    put("Sub/b.txt", "b1", kBase - 3600);
    fs::permissions(source() / "a.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const bool xattrs = ::setxattr((source() / "a.txt").c_str(), "user.tag", "one", 3, 0) == 0;
    ASSERT_EQ(runAt(kBase).versions, VersionsReport{});
    EXPECT_FALSE(fs::exists(versions()));

    put("a.txt", "second", kBase + 100);
    if (xattrs) ::setxattr((source() / "a.txt").c_str(), "user.tag", "two", 3, 0);
    put("Sub/b.txt", "b2", kBase + 100);
    const BackupReport second = runAt(kBase + 3600);
    EXPECT_EQ(second.versions.kept, 2);
    EXPECT_EQ(second.versions.keptBytes, 7);

    put("a.txt", "third!", kBase + 3700);
    const BackupReport third = runAt(kBase + 7200);
    EXPECT_EQ(third.versions.kept, 1);
    EXPECT_TRUE(third.failed.empty()) << third.failed.front();

    EXPECT_EQ(readFile(job.target() / "a.txt"), "third!");
    EXPECT_EQ(readFile(runFolder(kBase + 3600) / "a.txt"), "first");
    EXPECT_EQ(mtimeOf(runFolder(kBase + 3600) / "a.txt"), kBase - 3600);
    EXPECT_EQ(readFile(runFolder(kBase + 3600) / "Sub" / "b.txt"), "b1");
    EXPECT_EQ(readFile(runFolder(kBase + 7200) / "a.txt"), "second");
    EXPECT_EQ(mtimeOf(runFolder(kBase + 7200) / "a.txt"), kBase + 100);
    EXPECT_EQ(fs::status(runFolder(kBase + 3600) / "a.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    if (xattrs) {
        char tag[8] = {};
        EXPECT_EQ(::getxattr((runFolder(kBase + 3600) / "a.txt").c_str(), "user.tag", tag, sizeof tag), 3);
        EXPECT_EQ(std::string(tag), "one");
    }
    // What the drive holds, from the index beside the folder.
    EXPECT_EQ(third.versions.heldFiles, 3);
    EXPECT_EQ(third.versions.heldBytes, 5 + 2 + 6);
    EXPECT_EQ(third.versions.oldest, at(kBase + 3600));
    // The folder is the owner's alone, and never taken for a copy of the source.
    EXPECT_EQ(fs::status(versions()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(job.target() / reserved::versionsName / reserved::versionsName));

    // A job that keeps none replaces in place and leaves the ones it has.
    job.keepVersions = false;
    put("a.txt", "fourth", kBase + 7300);
    const BackupReport fourth = runAt(kBase + 10800);
    EXPECT_EQ(fourth.versions.kept, 0);
    EXPECT_EQ(fourth.versions.heldFiles, 3);
    EXPECT_EQ(runFolders().size(), 2u);
    EXPECT_EQ(readFile(job.target() / "a.txt"), "fourth");
}

TEST_F(Versions, ARunThatChangesNothingNeverLooksIntoTheVersions) {
    put("a.txt", "one", kBase - 3600);
    runAt(kBase);
    put("a.txt", "two", kBase + 10);
    ASSERT_EQ(runAt(kBase + 60).versions.kept, 1);

    drive.forget();
    const BackupReport again = runAt(kBase + 120);
    EXPECT_EQ(again.copied, 0);
    EXPECT_EQ(again.versions.heldFiles, 1);
    // The index beside the folder is read; the folder is looked at as an entry of the copy folder at
    // most, never opened, and nothing inside it is asked for.
    EXPECT_TRUE(drive.names().count(std::string(reserved::versionsIndexName)));
    EXPECT_FALSE(drive.opened().count(std::string(reserved::versionsName)));
    for (const auto& name : drive.names()) EXPECT_FALSE(parseRunFolderName(name)) << name;
    job.mirrorDeletions = true;
    drive.forget();
    EXPECT_EQ(runAt(kBase + 180).removed, 0);
    EXPECT_FALSE(drive.opened().count(std::string(reserved::versionsName)));
    for (const auto& name : drive.names()) EXPECT_FALSE(parseRunFolderName(name)) << name;
}

TEST_F(Versions, TheSameNameAtTheTopOfTheSourceIsPassedOverAndDeeperDown) {
    put(".vekbackup-versions/x.txt", "mine", kBase - 3600);
    put("Deep/.vekbackup-versions/y.txt", "deep", kBase - 3600);
    put(".VekBackup-Versions-Index", "also mine", kBase - 3600);
    const BackupReport report = runAt(kBase);
    ASSERT_EQ(report.passedOver.size(), 2u);
    for (const auto& item : report.passedOver) EXPECT_EQ(item.kind, PassedOver::Kind::reservedName) << item.path;
    EXPECT_FALSE(fs::exists(versions() / "x.txt"));
    EXPECT_EQ(readFile(job.target() / "Deep" / ".vekbackup-versions" / "y.txt"), "deep");
}

// However the drive lets a version be kept, it is kept the same; where none works the replacement
// still happens and the file is listed, never lost in silence.
TEST_F(Versions, EveryWayOfKeepingKeepsTheSameAndAFailureIsListed) {
    struct Case {
        const char* name;
        std::vector<std::pair<FaultyFileSystem::Op, int>> refused;
        bool kept;
    };
    const Case cases[] = {
        {"a second name", {}, true},
        {"an exchange", {{FaultyFileSystem::Op::link, EPERM}}, true},
        {"an exchange where a link fails with EIO (rclone)", {{FaultyFileSystem::Op::link, EIO}}, true},
        {"two renames", {{FaultyFileSystem::Op::link, EPERM}, {FaultyFileSystem::Op::exchange, EINVAL}}, true},
        {"a name too long", {{FaultyFileSystem::Op::link, ENAMETOOLONG}}, false},
        {"nothing works",
         {{FaultyFileSystem::Op::link, EPERM},
          {FaultyFileSystem::Op::exchange, EINVAL},
          {FaultyFileSystem::Op::renameNoReplace, EACCES}},
         false},
    };
    long long clock = kBase;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultyFileSystem faulty(drive);
        const long long oldTime = clock - 3600;
        put("a.txt", std::string("old ") + c.name, oldTime);
        runAt(clock += 60, &faulty);
        for (auto [op, error] : c.refused) faulty.failEverywhere(op, error);
        put("a.txt", std::string("new ") + c.name, clock - 1800);
        const BackupReport report = runAt(clock += 60, &faulty);
        EXPECT_EQ(readFile(job.target() / "a.txt"), std::string("new ") + c.name);
        EXPECT_EQ(report.copied, 1);
        const fs::path version = runFolder(clock) / "a.txt";
        if (c.kept) {
            EXPECT_TRUE(report.failed.empty()) << report.failed.front();
            EXPECT_EQ(readFile(version), std::string("old ") + c.name);
            EXPECT_EQ(mtimeOf(version), oldTime);
        } else {
            ASSERT_EQ(report.failed.size(), 1u);
            EXPECT_EQ(report.failed[0].path, "a.txt");
            EXPECT_NE(report.failed[0].reason.find("Không giữ được phiên bản cũ"), std::string::npos);
            EXPECT_FALSE(fs::exists(runFolder(clock)));  // the run folder made for it goes again
        }
        bool temp = false;
        for (const auto& e : fs::recursive_directory_iterator(job.target()))
            temp = temp || reserved::isTempName(e.path().filename().string());
        EXPECT_FALSE(temp);
    }
}

// The drive fills with older versions: a copy that needs the room gets it, the oldest run first.
TEST_F(Versions, AFullDriveGivesTheOldestVersionsUpForTheCopy) {
    constexpr std::size_t kSize = 64 << 10;
    FaultyFileSystem faulty(drive);
    for (const char* name : {"a", "b", "c"}) put(name, std::string(kSize, '1'), kBase - 3600);
    runAt(kBase, &faulty);
    put("a", std::string(kSize, '2'), kBase + 10);
    ASSERT_EQ(runAt(kBase + 3600, &faulty).versions.kept, 1);
    put("b", std::string(kSize, '2'), kBase + 3610);
    ASSERT_EQ(runAt(kBase + 7200, &faulty).versions.kept, 1);

    // Three copies and two versions on the drive, and room for one and a half more: the new copy of c
    // needs two.
    faulty.diskFillsAt(6 * kSize + kSize / 2);
    put("c", std::string(2 * kSize, '2'), kBase + 7210);
    const BackupReport report = runAt(kBase + 10800, &faulty);
    EXPECT_TRUE(report.failed.empty()) << report.failed.front();
    EXPECT_EQ(readFile(job.target() / "c"), std::string(2 * kSize, '2'));
    EXPECT_EQ(report.versions.removedRuns, 1);
    EXPECT_EQ(report.versions.removedBytes, static_cast<std::int64_t>(kSize));
    EXPECT_FALSE(fs::exists(runFolder(kBase + 3600)));
    EXPECT_EQ(readFile(runFolder(kBase + 7200) / "b"), std::string(kSize, '1'));
    EXPECT_EQ(readFile(runFolder(kBase + 10800) / "c"), std::string(kSize, '1'));
    EXPECT_EQ(report.versions.heldFiles, 2);
    EXPECT_EQ(report.versions.oldest, at(kBase + 7200));
}

// A share through gvfs answers "no space" to a name that is not UTF-8, with room to spare: that is the
// name's fault, and no older version is given up for it.
TEST_F(Versions, ANameRefusedAsNoSpaceIsNoFullDrive) {
    const std::string odd = "\xff\xfe";
    put(odd + "/a.txt", "1", kBase - 3600);
    put("b.txt", "1", kBase - 3600);
    runAt(kBase);
    put("b.txt", "2", kBase + 30);
    ASSERT_EQ(runAt(kBase + 3600).versions.kept, 1);
    FaultyFileSystem faulty(drive);
    faulty.fail(FaultyFileSystem::Op::makeDirectory, odd, ENOSPC);
    put(odd + "/a.txt", "2", kBase + 3630);
    const BackupReport report = runAt(kBase + 7200, &faulty);
    EXPECT_EQ(report.versions.removedRuns, 0);
    EXPECT_EQ(readFile(runFolder(kBase + 3600) / "b.txt"), "1") << "the older version is still there";
    EXPECT_EQ(readFile(job.target() / odd / "a.txt"), "2");
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0].path, odd + "/a.txt");
}

// Less free space than 5 % of the drive: the oldest run folders go before the run starts, down to the
// newest, which may hold what the run is about to replace.
TEST_F(Versions, ADriveShortOfSpaceLetsTheOldestGoBeforeTheRunButNeverTheNewest) {
    put("a.txt", "0", kBase - 3600);
    runAt(kBase);
    for (int i = 1; i <= 3; ++i) {
        put("a.txt", std::to_string(i), kBase + i * 60 - 30);
        ASSERT_EQ(runAt(kBase + i * 60).versions.kept, 1);
    }
    ASSERT_EQ(runFolders().size(), 3u);

    drive.freeBlocks = (1ull << 28) / 20 - 1;
    const BackupReport report = runAt(kBase + 600);
    EXPECT_EQ(report.copied, 0);
    EXPECT_EQ(report.versions.removedRuns, 2);
    EXPECT_EQ(report.versions.removedBytes, 2);
    EXPECT_EQ(runFolders(), std::vector<std::string>{runFolderName(at(kBase + 180))});
    EXPECT_EQ(readFile(runFolder(kBase + 180) / "a.txt"), "2");
    EXPECT_EQ(report.versions.heldFiles, 1);

    // With room enough again, nothing more goes.
    drive.freeBlocks = (1ull << 28) / 20;
    put("a.txt", "4", kBase + 610);
    EXPECT_EQ(runAt(kBase + 660).versions.removedRuns, 0);
    EXPECT_EQ(runFolders().size(), 2u);
}

TEST_F(Versions, OldRunFoldersAreMergedIntoTheStateAtTheStartOfTheirDay) {
    // Three runs within one day, three days back: a changes twice, b once.
    const long long day = kBase - 3 * 86400;
    put("a.txt", "a1", day - 3600);
    put("b.txt", "b1", day - 3600);
    runAt(day);
    put("a.txt", "a2", day + 10);
    runAt(day + 3600);  // keeps a1
    put("a.txt", "a3", day + 3610);
    put("b.txt", "b2", day + 3610);
    runAt(day + 7200);  // keeps a2 and b1
    ASSERT_EQ(runFolders().size(), 2u);

    const BackupReport report = runAt(kBase);  // nothing changed; the run folders are old enough
    EXPECT_EQ(report.copied, 0);
    ASSERT_EQ(runFolders(), std::vector<std::string>{runFolderName(at(day + 3600))});
    EXPECT_EQ(readFile(runFolder(day + 3600) / "a.txt"), "a1");
    EXPECT_EQ(readFile(runFolder(day + 3600) / "b.txt"), "b1");
    EXPECT_EQ(mtimeOf(runFolder(day + 3600) / "b.txt"), day - 3600);
    EXPECT_EQ(report.versions.heldFiles, 2);
    EXPECT_EQ(report.versions.heldBytes, 4);
}

TEST_F(Versions, WhatAStoppedRunLeftIsFinishedByTheNext) {
    put("a.txt", "a1", kBase - 3600);
    runAt(kBase);
    put("a.txt", "a2", kBase + 10);
    runAt(kBase + 60);
    // A run folder half removed, as a cancelled run leaves it, and an index that says so.
    const fs::path leftover = versions() / reserved::newTempName();
    writeFile(leftover / "deep" / "x", "x");
    VersionsIndex index = *VersionsIndex::parse(readFile(job.target() / reserved::versionsIndexName));
    index.leftovers = true;
    writeFile(job.target() / reserved::versionsIndexName, index.text());

    const BackupReport report = runAt(kBase + 120);
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_EQ(report.versions.heldFiles, 1);
    EXPECT_FALSE(VersionsIndex::parse(readFile(job.target() / reserved::versionsIndexName))->leftovers);

    // A folder removed by hand takes its numbers with it.
    fs::remove_all(versions());
    EXPECT_EQ(runAt(kBase + 180).versions, VersionsReport{});
}

TEST(RunFolderNames, ReadBackAsWrittenAndNothingElse) {
    EXPECT_EQ(runFolderName(at(kBase)), "2026-11-12T080000Z");
    EXPECT_EQ(parseRunFolderName("2026-11-12T080000Z"), at(kBase));
    for (const char* other : {"2026-11-12T08:00:00Z", "2026-13-01T000000Z", "2026-02-30T000000Z", "2026-11-12T080000",
                              "2026-11-12T080000Z ", ".vekbackup-tmp-x", "2026-1a-12T080000Z"})
        EXPECT_FALSE(parseRunFolderName(other)) << other;
}

TEST(VersionsIndexText, ReadsWhatItWritesAndRefusesTheRest) {
    VersionsIndex index;
    index.runs["2026-11-12T080000Z"] = {123, 4, true};
    index.runs["2026-11-13T080000Z"] = {0, 0, false};
    index.leftovers = true;
    EXPECT_EQ(VersionsIndex::parse(index.text()), index);
    EXPECT_FALSE(index.trusted());
    for (const char* broken : {"", "vekbackup-versions 2\n", "vekbackup-versions 1\nrun x 1 1 counted\n",
                               "vekbackup-versions 1\nrun 2026-11-12T080000Z -1 1 counted\n",
                               "vekbackup-versions 1\nrun 2026-11-12T080000Z 1 1 counted"})
        EXPECT_FALSE(VersionsIndex::parse(broken)) << broken;
}

TEST(Thinning, KeepsTheLastDayWholeThenOnePerDayThenOnePerWeek) {
    const TimePoint now = at(kBase);  // Thursday 2026-11-12 08:00 UTC
    auto name = [](long long secondsBefore) { return runFolderName(at(kBase - secondsBefore)); };
    constexpr long long h = 3600, d = 86400;
    struct Case {
        const char* what;
        std::vector<std::string> runs;
        std::vector<Merge> merges;
    };
    const Case cases[] = {
        {"the last 24 hours stay", {name(1 * h), name(2 * h), name(23 * h)}, {}},
        {"one per day after that",
         {name(25 * h), name(26 * h), name(2 * d), name(2 * d + h)},
         // 25 h and 26 h ago are Wednesday 07:00 and 06:00; two days ago Tuesday 08:00 and 07:00.
         {{name(2 * d + h), {name(2 * d)}}, {name(26 * h), {name(25 * h)}}}},
        {"a day split by the 24 hours is merged only on its old side",
         {name(23 * h), name(25 * h), name(30 * h)},
         {{name(30 * h), {name(25 * h)}}}},
        {"one per ISO week after 30 days",
         // 31 days ago is Monday 2026-10-12, a week of its own; 33, 37 and 38 days ago lie in the
         // week of Monday 2026-10-05, which 38 days ago begins.
         {name(31 * d), name(33 * d), name(37 * d), name(38 * d)},
         {{name(38 * d), {name(37 * d), name(33 * d)}}}},
        {"other names are left alone",
         {"notes", name(2 * d), ".vekbackup-tmp-1", name(2 * d + h)},
         {{name(2 * d + h), {name(2 * d)}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(thinning(c.runs, now), c.merges);
    }
}

}  // namespace
