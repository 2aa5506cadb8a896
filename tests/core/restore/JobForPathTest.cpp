// SPDX-License-Identifier: GPL-3.0-or-later
// The job a path belongs to, as the file manager and the command line name it: through links,
// bind mounts and sources given through links, in the copy and among its older versions, and for
// files that are gone.
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>

#include "core/fs/PosixFileSystem.h"
#include "core/restore/JobForPath.h"
#include "support/EngineFixture.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

class JobForPathTest : public EngineFixture {
protected:
    // No backup runs here: the versions folder is made by hand, which also makes the copy folder
    // above it. The copy is given no a.txt, so lookups there must work for paths that do not
    // exist.
    JobForPathTest() {
        fs::create_directories(source() / "Tài liệu" / "sub");
        std::ofstream(source() / "Tài liệu" / "a.txt") << "a";
        fs::create_directories(target() / ".vekbackup-versions" / "2026-01-02-030405" / "Tài liệu");
        jobs = {job};
    }
    // "job index, copy or source, relative", or "none".
    std::string found(const fs::path& path) {
        const auto at = findJobForPath(systemFileSystem(), jobs, path);
        if (!at) return "none";
        // An empty relative path leaves the trailing space, so a job's own source folder reads "0
        // source ".
        return std::to_string(at->job) + (at->inCopy ? " copy " : " source ") + at->relative;
    }
    std::vector<BackupJob> jobs;
};

}  // namespace

TEST_F(JobForPathTest, SourceCopyVersionsAndWhatIsGone) {
    fs::create_directory_symlink(source(), dir / "Docs-link");
    // Rows under a run folder drop two leading names: .vekbackup-versions/2026-01-02-030405/Tài
    // liệu/a.txt gives "Tài liệu/a.txt". Names that are gone stay in the answer as written, while
    // links, ".." and a closing slash are resolved away.
    const struct {
        fs::path path;
        const char* expected;
    } cases[] = {
        {source(), "0 source "},
        {source() / "Tài liệu" / "a.txt", "0 source Tài liệu/a.txt"},
        {source() / "Tài liệu" / "sub/", "0 source Tài liệu/sub"},
        {source() / "Tài liệu" / "deleted long ago.txt", "0 source Tài liệu/deleted long ago.txt"},
        {source() / "gone" / "deeper" / "x", "0 source gone/deeper/x"},
        {source() / "Tài liệu" / ".." / "Tài liệu" / "a.txt", "0 source Tài liệu/a.txt"},
        {dir / "Docs-link" / "Tài liệu" / "a.txt", "0 source Tài liệu/a.txt"},
        {target() / "Tài liệu" / "a.txt", "0 copy Tài liệu/a.txt"},
        {target(), "0 copy "},
        {target() / ".vekbackup-versions" / "2026-01-02-030405" / "Tài liệu" / "a.txt", "0 copy Tài liệu/a.txt"},
        {target() / ".vekbackup-versions", "0 copy "},
        {dir / "src", "none"},
        {dir / "src" / "Docs2" / "a.txt", "none"},
        {destination(), "none"},
        {"relative/path", "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(found(c.path), c.expected) << c.path;
}

TEST_F(JobForPathTest, SourceGivenThroughALinkAndNestedJobs) {
    fs::create_directory_symlink(source(), dir / "Docs-link");
    BackupJob throughLink = job;
    throughLink.source = dir / "Docs-link";
    BackupJob inner;
    // This source lies inside the first job's, so sub/b.txt belongs to both. The deeper one must
    // win: job 1 with "b.txt", not job 0 with "Tài liệu/sub/b.txt".
    inner.source = source() / "Tài liệu" / "sub";
    inner.destination = dir / "dst2";
    jobs = {throughLink, inner};
    EXPECT_EQ(found(source() / "Tài liệu" / "a.txt"), "0 source Tài liệu/a.txt");
    EXPECT_EQ(found(source() / "Tài liệu" / "sub" / "b.txt"), "1 source b.txt");
    // A job whose folder is not there now holds nothing.
    jobs[0].source = dir / "absent";
    // a.txt lies outside sub, so the inner job cannot claim it either once the outer job's source
    // is absent.
    EXPECT_EQ(found(source() / "Tài liệu" / "a.txt"), "none");
}

TEST_F(JobForPathTest, ACopyFolderNoJobNames) {
    run();  // the copy and its marker
    const auto inCopy = findCopyFolderForPath(systemFileSystem(), target() / "Tài liệu" / "a.txt");
    ASSERT_TRUE(inCopy);
    EXPECT_EQ(inCopy->copyFolder, target());
    EXPECT_EQ(inCopy->relative, "Tài liệu/a.txt");
    // x.txt is never created; the copy folder must still be found from the folders above it, and
    // the run folder's name is dropped from the relative path.
    const auto version =
        findCopyFolderForPath(systemFileSystem(), target() / ".vekbackup-versions" / "2026-01-02-030405" / "x.txt");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->relative, "x.txt");
    EXPECT_FALSE(findCopyFolderForPath(systemFileSystem(), source() / "Tài liệu" / "a.txt"));
    EXPECT_FALSE(findCopyFolderForPath(systemFileSystem(), destination()));
}

TEST_F(JobForPathTest, ThroughABindMount) {
    if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
    const fs::path view = dir / "view";
    fs::create_directory(view);
    // Root may still lack the right to mount, as in a container, so a failure skips the test.
    if (::mount(source().c_str(), view.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here";
    // An EXPECT, since a failing ASSERT would return before the unmount below and leave the source
    // mounted at view. Resolving links is not enough here: a bind mount is no link, and view keeps
    // its own path.
    EXPECT_EQ(found(view / "Tài liệu" / "a.txt"), "0 source Tài liệu/a.txt");
    ::umount2(view.c_str(), MNT_DETACH);
}
