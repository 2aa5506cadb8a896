// SPDX-License-Identifier: GPL-3.0-or-later
// A file with no copy yet is written without a name and named once whole; drives that cannot make
// such files, and every way naming it can go wrong, end as the named temporary file always did.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>

#include "core/engine/ForwardingFileSystem.h"
#include "core/lang/Translate.h"
#include "support/DriveJob.h"
#include "support/EngineFixture.h"
#include "support/LoopMount.h"
#include "support/RestedEngine.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

// The real file system, counting how new copies are made, with the unnamed calls open to change.
class Watching final : public ForwardingFileSystem {
public:
    int createUnnamed(int dirfd, mode_t mode) override {
        ++unnamedAsked;
        if (refuseUnnamed != 0) return -refuseUnnamed;
        int fd = ForwardingFileSystem::createUnnamed(dirfd, mode);
        if (fd >= 0) ++unnamedMade;
        return fd;
    }
    int linkUnnamed(int fd, int dirfd, const char* name) override {
        if (beforeLink) beforeLink(dirfd, name);
        if (failLink != 0) return -failLink;
        return ForwardingFileSystem::linkUnnamed(fd, dirfd, name);
    }
    int createExclusive(int dirfd, const char* name, mode_t mode) override {
        ++named;
        if (refuseNamed != 0) return -refuseNamed;
        return ForwardingFileSystem::createExclusive(dirfd, name, mode);
    }
    int copyContent(int from, int to, std::int64_t length) override {
        if (duringCopy) duringCopy();
        return ForwardingFileSystem::copyContent(from, to, length);
    }

    int refuseUnnamed = 0;  // an errno createUnnamed answers, 0 for none
    int failLink = 0;       // an errno linkUnnamed answers, 0 for none
    int refuseNamed = 0;    // an errno createExclusive answers, 0 for none
    std::function<void(int dirfd, const char* name)> beforeLink;
    std::function<void()> duringCopy;
    std::atomic<int> unnamedAsked{0}, unnamedMade{0}, named{0};
};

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
        Watching watching;
        watching.refuseUnnamed = error;
        BackupReport r = run(watching);
        EXPECT_TRUE(r.failed.empty());
        EXPECT_EQ(r.copied, 2);
        EXPECT_EQ(progress, (decltype(progress){{1, "a.txt"}, {2, "sub/b.txt"}}));
        EXPECT_EQ(watching.unnamedAsked, 1) << "asked again after the drive said it cannot";
        EXPECT_EQ(watching.named, 2);
        EXPECT_EQ(readFile(target() / "a.txt"), "alpha");
        EXPECT_FALSE(hasTempFile(target()));
    }
    // Any other refusal is the named file's to report, in its own words; the next file asks again.
    fs::remove_all(target());
    Watching full;
    full.refuseUnnamed = ENOSPC;
    BackupReport r = run(full);
    EXPECT_EQ(r.copied, 2);
    EXPECT_EQ(full.unnamedAsked, 2);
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
    Watching watching;
    watching.failLink = ENOENT;
    BackupReport r = run(watching);
    EXPECT_TRUE(r.failed.empty());
    EXPECT_EQ(r.copied, 2);
    EXPECT_EQ(progress, (decltype(progress){{1, "a.txt"}, {2, "sub/b.txt"}}));
    EXPECT_EQ(watching.unnamedAsked, 1) << "asked again after naming failed";
    EXPECT_EQ(watching.named, 2);
    EXPECT_EQ(readFile(target() / "a.txt"), "alpha");
    EXPECT_FALSE(hasTempFile(target()));

    // Where the named way fails too, its failure is the one reported.
    fs::remove_all(target());
    Watching both;
    both.failLink = EIO;
    both.refuseNamed = EACCES;
    r = run(both);
    EXPECT_EQ(r.copied, 0);
    EXPECT_EQ(r.failed, (std::vector<FailedItem>{{"a.txt", errorText(EACCES)}, {"sub/b.txt", errorText(EACCES)}}));
    EXPECT_FALSE(hasTempFile(target()));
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
        EXPECT_FALSE(BackupEngine::isTempName(e.path().filename().string())) << e.path();
}

INSTANTIATE_TEST_SUITE_P(Drives, UnnamedOnDrives,
                         ::testing::Values(DriveKind::ext4, DriveKind::tmpfs, DriveKind::exfat, DriveKind::fat,
                                           DriveKind::ntfs),
                         [](const auto& instance) { return std::string(LoopMount::name(instance.param)); });
