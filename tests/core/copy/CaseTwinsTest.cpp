// SPDX-License-Identifier: GPL-3.0-or-later
// Names that differ only in letter case are one file on drives that ignore case: the first in byte
// order is kept, the later is listed as failed, and nothing is copied twice.
#include "core/base/ReservedNames.h"
#include "core/copy/CaseTwins.h"
#include "support/DriveJob.h"
#include "support/EngineFixture.h"
#include "support/LoopMount.h"
#include "support/RestedEngine.h"

using namespace vek;
using namespace vek::test;

TEST(CaseTwins, FoldedKeys) {
    struct Case {
        std::string a, b;
        bool same;
    };
    const Case cases[] =
        {
            {"A.txt", "a.txt", true},
            {"README", "ReadMe", true},
            {"Ảnh.txt", "ảnh.txt", true},
            {"ÉTÉ", "été", true},
            {"a.txt", "b.txt", false},
            {"a.txt", "a.txt ", false},
            {"\xc3\xa9", "e\xcc\x81", false},  // composed and decomposed é: the drives keep both
            {"\xff", "\xdf", false},           // bytes that are no UTF-8
            {"\xff", "", false},
        };
    for (const auto& c : cases)
        EXPECT_EQ(CaseTwins::foldedKey(c.a) == CaseTwins::foldedKey(c.b), c.same) << c.a << " / " << c.b;
}

namespace {

struct CaseDrive {
    DriveKind kind;
    bool ignoresCase;
    bool accents;  // whether the drive takes accented names at all (fusefat refuses them)
};

void PrintTo(const CaseDrive& drive, std::ostream* out) { *out << LoopMount::name(drive.kind); }

class CaseTwinsOnDrive : public DriveJobTest<CaseDrive> {};

}  // namespace

TEST_P(CaseTwinsOnDrive, TheFirstNameIsKeptAndTheLaterListed) {
    const CaseDrive drive = GetParam();
    // Byte order: "A.txt" < "B" < "a.txt" < "b.txt" < "Ảnh.txt" < "ảnh.txt"; the folder B is walked
    // between the two twins of the top folder, with twins of its own.
    writeFile(job.source / "A.txt", "upper");
    writeFile(job.source / "B" / "X.txt", "upper X");
    writeFile(job.source / "B" / "x.txt", "lower x");
    writeFile(job.source / "a.txt", "lower, longer");
    writeFile(job.source / "b.txt", "alone");
    std::set<std::string> twins{"B/x.txt", "a.txt"};
    int files = 5;
    if (drive.accents) {
        writeFile(job.source / "Ảnh.txt", "upper");
        writeFile(job.source / "ảnh.txt", "lower");
        twins.insert("ảnh.txt");
        files += 2;
    }
    const int refused = drive.ignoresCase ? static_cast<int>(twins.size()) : 0;

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        BackupReport report = restedEngine().run(job);
        EXPECT_EQ(report.scanned, files);
        EXPECT_EQ(report.copied, run == 1 ? files - refused : 0);
        std::set<std::string> failed;
        for (const FailedItem& item : report.failed) failed.insert(item.text());
        std::set<std::string> expected;
        if (drive.ignoresCase)
            for (const auto& t : twins) expected.insert(t + ": " + CaseTwins::failureText());
        EXPECT_EQ(failed, expected);
        EXPECT_EQ(readFile(job.target() / "A.txt"), "upper");
        EXPECT_EQ(readFile(job.target() / "B" / "X.txt"), "upper X");
        EXPECT_EQ(readFile(job.target() / "b.txt"), "alone");
        if (!drive.ignoresCase) {
            EXPECT_EQ(readFile(job.target() / "a.txt"), "lower, longer");
        }
        if (drive.accents) {
            EXPECT_EQ(readFile(job.target() / "Ảnh.txt"), "upper");
        }
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(job.target()))
        EXPECT_FALSE(reserved::isTempName(entry.path().filename().string())) << entry.path();
}

// Folders are twins as files are, and a folder and a file too: on a drive that ignores case the
// later one would land in (or on) the earlier's copy, its files mixed in, or the two would take
// turns in the Trash. The earlier one is copied and the later listed, run after run; a mirroring run
// then takes nothing of either for extra.
TEST_P(CaseTwinsOnDrive, TwinFoldersAndTwinKindsAreNeverMerged) {
    const CaseDrive drive = GetParam();
    // Byte order: "Build" < "Music" < "Notes" < "build" < "music" < "notes".
    writeFile(job.source / "Build" / "x.txt", "UPPER");
    writeFile(job.source / "Build" / "only-upper.txt", "u");
    writeFile(job.source / "build" / "x.txt", "lower");
    writeFile(job.source / "build" / "only-lower.txt", "l");
    writeFile(job.source / "Music" / "song.txt", "a song");
    writeFile(job.source / "music", "a file named music");
    writeFile(job.source / "Notes", "a file named Notes");
    writeFile(job.source / "notes" / "a.txt", "in the folder notes");
    std::set<std::string> expected;
    if (drive.ignoresCase)
        for (const char* twin : {"build", "music", "notes"}) expected.insert(twin + (": " + CaseTwins::failureText()));

    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        job.mirrorDeletions = run == 3;
        BackupReport report = restedEngine().run(job);
        std::set<std::string> failed;
        for (const FailedItem& item : report.failed) failed.insert(item.text());
        EXPECT_EQ(failed, expected);
        EXPECT_EQ(report.copied, run > 1 ? 0 : drive.ignoresCase ? 4 : 8);
        EXPECT_EQ(report.removed, 0);
        EXPECT_EQ(readFile(job.target() / "Build" / "x.txt"), "UPPER");
        EXPECT_EQ(readFile(job.target() / "Build" / "only-upper.txt"), "u");
        EXPECT_EQ(readFile(job.target() / "Music" / "song.txt"), "a song");
        EXPECT_EQ(readFile(job.target() / "Notes"), "a file named Notes");
        if (drive.ignoresCase) {
            EXPECT_FALSE(std::filesystem::exists(job.target() / "Build" / "only-lower.txt"));
        } else {
            EXPECT_EQ(readFile(job.target() / "build" / "x.txt"), "lower");
            EXPECT_EQ(readFile(job.target() / "music"), "a file named music");
            EXPECT_EQ(readFile(job.target() / "notes" / "a.txt"), "in the folder notes");
        }
    }
}

// ext4 and ntfs-3g keep both names of each pair: the check costs them nothing but a look.
INSTANTIATE_TEST_SUITE_P(Drives, CaseTwinsOnDrive,
                         ::testing::Values(CaseDrive{DriveKind::ext4, false, true},
                                           CaseDrive{DriveKind::exfat, true, true},
                                           CaseDrive{DriveKind::fat, true, false},
                                           CaseDrive{DriveKind::ntfs, false, true}),
                         [](const auto& instance) { return std::string(LoopMount::name(instance.param.kind)); });
