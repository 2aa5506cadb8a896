// SPDX-License-Identifier: GPL-3.0-or-later
// A file with no copy yet is written without a name and named once whole; drives that cannot make
// such files, and every way naming it can go wrong, end as the named temporary file always did.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>

#include "core/base/ReservedNames.h"
#include "core/fs/ForwardingFileSystem.h"
#include "core/lang/Translate.h"
#include "support/DriveJob.h"
#include "support/EngineFixture.h"
#include "support/FaultyFileSystem.h"
#include "support/LoopMount.h"
#include "support/RestedEngine.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

// The real file system, counting how new copies are made, with something done to the folder or the
// source at chosen steps.
class Watching final : public ForwardingFileSystem {
public:
    int createUnnamed(int dirfd, mode_t mode) override {
        int fd = ForwardingFileSystem::createUnnamed(dirfd, mode);
        if (fd >= 0) ++unnamedMade;
        return fd;
    }
    int linkUnnamed(int fd, int dirfd, const char* name) override {
        if (beforeLink) beforeLink(dirfd, name);
        return ForwardingFileSystem::linkUnnamed(fd, dirfd, name);
    }
    int createExclusive(int dirfd, const char* name, mode_t mode) override {
        ++named;
        return ForwardingFileSystem::createExclusive(dirfd, name, mode);
    }
    int copyContent(int from, int to, std::int64_t length) override {
        if (duringCopy) duringCopy();
        return ForwardingFileSystem::copyContent(from, to, length);
    }

    std::function<void(int dirfd, const char* name)> beforeLink;
    std::function<void()> duringCopy;
    std::atomic<int> unnamedMade{0}, named{0};
};

using Op = FaultyFileSystem::Op;

bool unnamedSupportedIn(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

class UnnamedFiles : public EngineFixture {
protected:
    void SetUp() override {
        if (!unnamedSupportedIn(destination()))
            GTEST_SKIP() << "the temporary folder's file system makes no file without a name";
        writeFile(source() / "a.txt", "alpha");
        writeFile(source() / "sub" / "b.txt", "bravo");
    }
};

TEST_F(UnnamedFiles, NewFilesAreNamedOnlyWhenWholeAndChangedOnesReplaced) {
    Watching watching;
    BackupReport first = run(watching);
    EXPECT_TRUE(first.failed.empty());
    EXPECT_EQ(first.copied, 2);
    EXPECT_EQ(progress, (decltype(progress){{1, "a.txt"}, {2, "sub/b.txt"}}));
    EXPECT_EQ(watching.unnamedMade, 2);
    EXPECT_EQ(watching.named, 0);
    EXPECT_EQ(readFile(target() / "sub" / "b.txt"), "bravo");

    // An existing copy is only ever replaced through a named temporary file, in one step.
    writeFile(source() / "a.txt", "alpha, changed");
    BackupReport second = run(watching);
    EXPECT_EQ(second.copied, 1);
    EXPECT_EQ(watching.named, 1);
    EXPECT_EQ(readFile(target() / "a.txt"), "alpha, changed");
    EXPECT_FALSE(hasTempFile(target()));
}

TEST_F(UnnamedFiles, ADriveThatCannotMakeThemGetsNamedTemporaryFiles) {
    for (int error : {EOPNOTSUPP, EISDIR, EINVAL}) {
        SCOPED_TRACE(errorText(error));
        fs::remove_all(target());
        FaultyFileSystem refusing;
        refusing.fail(Op::createUnnamed, "", error);
        BackupReport r = run(refusing);
        EXPECT_TRUE(r.failed.empty());
        EXPECT_EQ(r.copied, 2);
        EXPECT_EQ(progress, (decltype(progress){{1, "a.txt"}, {2, "sub/b.txt"}}));
        EXPECT_EQ(refusing.calls(Op::createUnnamed), 1) << "asked again after the drive said it cannot";
        EXPECT_EQ(refusing.calls(Op::createExclusive), 2);
        EXPECT_EQ(readFile(target() / "a.txt"), "alpha");
        EXPECT_FALSE(hasTempFile(target()));
    }
    // Any other refusal is the named file's to report, in its own words; the next file asks again.
    fs::remove_all(target());
    FaultyFileSystem full;
    full.fail(Op::createUnnamed, "", ENOSPC);
    BackupReport r = run(full);
    EXPECT_EQ(r.copied, 2);
    EXPECT_EQ(full.calls(Op::createUnnamed), 2);
}

TEST_F(UnnamedFiles, NothingIsLeftWhenTheFileChanged) {
    struct Case {
        const char* name;
        std::function<void(Watching&)> arrange;
        FailedItem failure;
    };
    const Case cases[] = {
        {"the file changes while copied",
         [this](Watching& w) {
             w.duringCopy = [this] {
                 if (std::FILE* f = std::fopen((source() / "a.txt").c_str(), "a")) {
                     std::fputs(" and more", f);
                     std::fclose(f);
                 }
             };
         },
         {"a.txt", L("File đã thay đổi trong lúc đang chép")}},
    };
    fs::remove(source() / "sub" / "b.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(target());
        writeFile(source() / "a.txt", "alpha");
        Watching watching;
        c.arrange(watching);
        BackupReport r = run(watching);
        EXPECT_EQ(r.copied, 0);
        EXPECT_EQ(r.failed, std::vector<FailedItem>{c.failure});
        EXPECT_FALSE(fs::exists(target() / "a.txt"));
        EXPECT_FALSE(hasTempFile(target()));
    }
}

TEST_F(UnnamedFiles, AFileThatCannotBeNamedIsCopiedAgainTheNamedWay) {
    // As where /proc is missing for a process without the right to link from a descriptor.
    FaultyFileSystem noLink;
    noLink.failEverywhere(Op::linkUnnamed, ENOENT);
    BackupReport r = run(noLink);
    EXPECT_TRUE(r.failed.empty());
    EXPECT_EQ(r.copied, 2);
    EXPECT_EQ(progress, (decltype(progress){{1, "a.txt"}, {2, "sub/b.txt"}}));
    // Copies written side by side may each have asked before the first answer came back.
    EXPECT_LE(noLink.calls(Op::createUnnamed), static_cast<int>(copyWorkersInTests()))
        << "asked again after naming failed";
    EXPECT_EQ(noLink.calls(Op::createExclusive), 2);
    EXPECT_EQ(readFile(target() / "a.txt"), "alpha");
    EXPECT_FALSE(hasTempFile(target()));

    // Where the named way fails too, its failure is the one reported.
    fs::remove_all(target());
    FaultyFileSystem both;
    both.failEverywhere(Op::linkUnnamed, EIO);
    both.failEverywhere(Op::createExclusive, EACCES);
    r = run(both);
    EXPECT_EQ(r.copied, 0);
    EXPECT_EQ(r.failed, (std::vector<FailedItem>{{"a.txt", errorText(EACCES)}, {"sub/b.txt", errorText(EACCES)}}));
    EXPECT_FALSE(hasTempFile(target()));
}

// A write-back error shows only when the copy is closed: the copy fails, in the drive's words, and
// nothing of it stays under any name.
TEST_F(UnnamedFiles, AnErrorAtCloseFailsTheCopyAndLeavesNothing) {
    struct Case {
        const char* name;
        std::function<void(FaultyFileSystem&)> arrange;
    };
    const Case cases[] = {
        {"a file without a name", [](FaultyFileSystem& f) { f.fail(Op::closeFile, "", EIO); }},
        {"a named temporary file",
         [](FaultyFileSystem& f) {
             f.fail(Op::createUnnamed, "", EOPNOTSUPP);
             f.failEverywhere(Op::closeFile, EIO);  // folders too: their closes are nobody's concern
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(target());
        FaultyFileSystem faulty;
        c.arrange(faulty);
        BackupReport r = run(faulty);
        EXPECT_EQ(r.copied, 0);
        EXPECT_EQ(r.failed, (std::vector<FailedItem>{{"a.txt", errorText(EIO)}, {"sub/b.txt", errorText(EIO)}}));
        EXPECT_FALSE(fs::exists(target() / "a.txt"));
        EXPECT_FALSE(fs::exists(target() / "sub" / "b.txt"));
        EXPECT_FALSE(hasTempFile(target()));
    }
}

TEST_F(UnnamedFiles, ANameTakenMeanwhileIsReplacedInOneStep) {
    Watching watching;
    watching.beforeLink = [](int dirfd, const char* name) {
        if (std::string_view(name) != "a.txt") return;
        int fd = ::openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) ::close(fd);
    };
    BackupReport r = run(watching);
    EXPECT_TRUE(r.failed.empty());
    EXPECT_EQ(r.copied, 2);
    EXPECT_EQ(readFile(target() / "a.txt"), "alpha");
    EXPECT_FALSE(hasTempFile(target()));
}

// On every kind of drive, whether it makes files without a name or not (FUSE drivers do not), the
// first run copies everything, a change replaces the copy, and no temporary file stays.
class UnnamedOnDrives : public DriveJobTest<DriveKind> {};

TEST_P(UnnamedOnDrives, CopiesAndReplacesWithoutLeftovers) {
    writeFile(job.source / "a.txt", "alpha");
    writeFile(job.source / "sub" / "b.txt", "bravo");

    Watching watching;
    BackupReport first = restedEngine(watching).run(job);
    EXPECT_TRUE(first.failed.empty()) << first.failed.front();
    EXPECT_EQ(first.copied, 2);
    EXPECT_EQ(watching.unnamedMade + watching.named, 2);
    RecordProperty("files made without a name", watching.unnamedMade.load());

    setMtime(job.source / "a.txt", 1'600'000'000);
    BackupReport second = restedEngine(watching).run(job);
    EXPECT_EQ(second.copied, 1);
    EXPECT_EQ(readFile(job.target() / "a.txt"), "alpha");
    EXPECT_EQ(readFile(job.target() / "sub" / "b.txt"), "bravo");
    for (auto& e : fs::recursive_directory_iterator(job.target()))
        EXPECT_FALSE(reserved::isTempName(e.path().filename().string())) << e.path();
}

INSTANTIATE_TEST_SUITE_P(Drives, UnnamedOnDrives,
                         ::testing::Values(DriveKind::ext4, DriveKind::tmpfs, DriveKind::exfat, DriveKind::fat,
                                           DriveKind::ntfs),
                         [](const auto& instance) { return std::string(LoopMount::name(instance.param)); });
