// SPDX-License-Identifier: GPL-3.0-or-later
// A drive that keeps no file times (WebDAV through rclone), played by a FUSE drive of our own: a run
// that changes nothing copies nothing there, and no change of the source is ever taken for none.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/base/ReservedNames.h"
#include "core/fs/PosixFileSystem.h"
#include "core/lang/Lang.h"
#include "core/restore/CopyCatalog.h"
#include "core/run/BackupEngine.h"
#include "support/CloudDrive.h"
#include "support/RestedEngine.h"
#include "support/TempDir.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

// Every file that put() writes gets this one time, so a rewrite of the same length looks unchanged
// by size and time alone.
constexpr long long kOld = 1'600'000'000;

class NoTimesDrive : public ::testing::Test {
protected:
    // The destination is read from the drive even if mounting failed; SetUp then skips before a
    // test uses it. With mirrorDeletions on, anything in the copy that the source lacks could be
    // removed, which puts the record itself at risk.
    NoTimesDrive() {
        Lang::shared().install("vi", {});
        job.source = dir / "Docs";
        job.destination = drive.path();
        job.mirrorDeletions = true;
        // Each file holds its own name, so a copy that landed under the wrong name would be
        // noticed.
        for (const std::string& name : names) put(name, std::string("content of ") + name);
    }
    // The skip stands here because GTEST_SKIP returns from the function around it, which a
    // constructor cannot do, and a skip in SetUp keeps the test body from running.
    void SetUp() override {
        if (!drive.mounted()) GTEST_SKIP() << drive.skipReason();
    }

    // The time is set after the write, since writing stamps the present time over it.
    void put(const std::string& name, const std::string& content) {
        writeFile(job.source / name, content);
        setMtime(job.source / name, kOld);
    }
    fs::path record() const { return job.target() / reserved::copyTimesName; }

    CloudDrive drive{{.keepsTimes = false}};
    TempDir dir;
    BackupJob job;
    // The tests compare run counts with the size of this list. The line break and the percent sign
    // matter because the record is text made of lines: a name written there raw could split an
    // entry or be misread.
    const std::vector<std::string> names = {
        "a.txt",           "b.txt",     "sub/c.txt", "sub/deep/d.txt", "50% off.txt",
        "line\nbreak.txt", "empty.txt", "mode.txt",  "replaced.txt",   "e.txt"};
};

TEST_F(NoTimesDrive, ARunThatChangesNothingCopiesNothingAndTheRecordStaysOutOfSight) {
    const BackupReport first = restedEngine().run(job);
    // Without this shortfall the drive would keep times, and the rest of the test would prove
    // nothing about the record.
    ASSERT_TRUE(first.driveShortfalls.times);
    EXPECT_EQ(first.copied, static_cast<std::int64_t>(names.size()));
    EXPECT_TRUE(first.failed.empty());
    ASSERT_TRUE(fs::exists(record()));

    // The first pass reads the record left by a run that copied; the second reads what a run with
    // nothing to copy left behind, so such a run must not lose or spoil it.
    for (int run = 0; run < 2; ++run) {
        const BackupReport again = restedEngine().run(job);
        EXPECT_EQ(again.scanned, static_cast<std::int64_t>(names.size()));
        EXPECT_EQ(again.copied, 0) << "run " << run;
        EXPECT_EQ(again.removed, 0) << "the record is no extra to remove";
        EXPECT_TRUE(again.failed.empty());
    }
    for (const auto& name : names) EXPECT_EQ(readFile(job.target() / name), "content of " + name);

    // The record is known to be on the drive from the check above, so its absence from this list
    // means the catalog hides it.
    const auto top = CopyCatalog(systemFileSystem(), job.target()).list("");
    ASSERT_TRUE(top);
    for (const CopyEntry& e : *top) EXPECT_NE(e.name, reserved::copyTimesName);

    // A source file of that name at the top is passed over, never copied onto the record.
    put(std::string(reserved::copyTimesName), "mine");
    const BackupReport named = restedEngine().run(job);
    EXPECT_EQ(named.copied, 0);
    EXPECT_EQ(named.passedOver.size(), 1u);
}

// Each change below defeats a simpler test for changed files, such as one that compares size and
// time only.
TEST_F(NoTimesDrive, EveryChangeOfTheSourceIsCopied) {
    ASSERT_EQ(restedEngine().run(job).copied, static_cast<std::int64_t>(names.size()));

    // Same size, and the old time put back.
    put("a.txt", "CONTENT OF a.txt");
    // Another size, the old time.
    put("sub/c.txt", "content of c, longer now");
    // Only the permissions.
    fs::permissions(job.source / "mode.txt", fs::perms(0600));
    // Another file of the same size and time in its place.
    put("replaced.tmp", "CONTENT of replaced.txt");
    // The rename keeps the size (23 bytes) and the time kOld, but puts another inode behind the
    // name.
    fs::rename(job.source / "replaced.tmp", job.source / "replaced.txt");
    // Removed and written again as it was.
    fs::remove(job.source / "e.txt");
    // Content, size and time are the same as before, yet the file counts as changed: it was
    // written anew, and a needless copy is preferred to a missed one.
    put("e.txt", "content of e.txt");

    const BackupReport changed = restedEngine().run(job);
    EXPECT_TRUE(changed.failed.empty());
    // The five are a.txt, sub/c.txt, mode.txt, replaced.txt and e.txt. On this drive a change of
    // permissions alone counts as a copy.
    EXPECT_EQ(changed.copied, 5);
    EXPECT_EQ(readFile(job.target() / "a.txt"), "CONTENT OF a.txt");
    EXPECT_EQ(readFile(job.target() / "sub/c.txt"), "content of c, longer now");
    EXPECT_EQ(readFile(job.target() / "replaced.txt"), "CONTENT of replaced.txt");
    struct stat st {};
    ASSERT_EQ(::stat((job.target() / "mode.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(restedEngine().run(job).copied, 0) << "and each is known from then on";
}

TEST_F(NoTimesDrive, ARecordThatCannotBeReadMeansEverythingIsCopied) {
    ASSERT_EQ(restedEngine().run(job).copied, static_cast<std::int64_t>(names.size()));
    const std::string whole = readFile(record());
    // The second case overwrites the first character after the first line break, so the opening
    // line stays good and only what follows is spoiled.
    const std::vector<std::pair<const char*, std::string>> damaged = {
        {"cut short", whole.substr(0, whole.size() - 3)},
        {"a number spoiled", std::string(whole).replace(whole.find('\n') + 1, 1, "x")},
        {"another format", "{}\n"},
        {"empty", ""},
    };
    // Every pass starts from a good state, because the runs at the end of the pass before wrote
    // the record again. All files are expected to be copied, not just one: a single damaged spot
    // makes the whole record void.
    for (const auto& [what, text] : damaged) {
        SCOPED_TRACE(what);
        fs::remove(record());  // the test drive leaves what a shorter write does not cover
        writeFile(record(), text);
        // Proves the damage is on the drive exactly as meant, with no bytes of the old record
        // after it.
        ASSERT_EQ(readFile(record()), text);
        const BackupReport report = restedEngine().run(job);
        EXPECT_EQ(report.copied, static_cast<std::int64_t>(names.size()));
        EXPECT_TRUE(report.failed.empty());
        EXPECT_EQ(restedEngine().run(job).copied, 0) << "written whole again";
    }
    fs::remove(record());
    EXPECT_EQ(restedEngine().run(job).copied, static_cast<std::int64_t>(names.size())) << "a missing record";
    EXPECT_EQ(restedEngine().run(job).copied, 0);
}

// The counterpart to the fixture above: in an ordinary folder the times on the copies are enough
// for the second run to copy nothing, so no record may appear.
TEST(CopyTimes, ADriveThatKeepsTimesHasNoRecord) {
    Lang::shared().install("vi", {});
    TempDir dir;
    BackupJob job;
    job.source = dir / "Docs";
    job.destination = dir / "dst";
    fs::create_directories(job.destination);
    writeFile(job.source / "a.txt", "a");
    ASSERT_EQ(restedEngine().run(job).copied, 1);
    EXPECT_EQ(restedEngine().run(job).copied, 0);
    EXPECT_FALSE(fs::exists(job.target() / reserved::copyTimesName));
}

}  // namespace
