// SPDX-License-Identifier: GPL-3.0-or-later
// Older versions on the drives people back up to: each drive offers its own way of setting a replaced
// copy aside (a second name, an exchange, or two renames), and whichever it takes, the old copy must
// land whole, dated as it was, and stay put while nothing changes; a run cut off between the two
// renames must lose nothing; and a drive full of older versions must still take the new copies.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/ReservedNames.h"
#include "core/fs/ForwardingFileSystem.h"
#include "core/versions/RunFolderName.h"
#include "support/DriveJob.h"
#include "support/DriveTools.h"
#include "support/LoopMount.h"
#include "support/RestedEngine.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

long long nanoseconds(const struct timespec& t) { return t.tv_sec * 1'000'000'000LL + t.tv_nsec; }

// A file as a drive holds it: its bytes, modification time and permission bits; a folder has
// `folder` set and nothing else.
struct Stored {
    bool folder = false;
    std::string content;
    long long modifiedNs = 0;
    mode_t mode = 0;
    friend bool operator==(const Stored&, const Stored&) = default;
};

void PrintTo(const Stored& s, std::ostream* out) {
    if (s.folder) {
        *out << "folder";
        return;
    }
    *out << s.content.size() << " bytes \"" << s.content.substr(0, 24) << "\" at " << s.modifiedNs << " ns, mode 0"
         << std::oct << s.mode << std::dec;
}

Stored stored(const fs::path& path) {
    Stored s;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        ADD_FAILURE() << path << " is missing";
        return s;
    }
    s.folder = S_ISDIR(st.st_mode);
    if (s.folder) return s;
    s.content = readFile(path);
    s.modifiedNs = nanoseconds(st.st_mtim);
    s.mode = st.st_mode & 07777;
    return s;
}

// Everything below `root`, by relative path: what must not change while runs change nothing.
std::map<std::string, Stored> treeOf(const fs::path& root) {
    std::map<std::string, Stored> tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        tree[it->path().lexically_relative(root).string()] = stored(it->path());
    return tree;
}

// The temporary files anywhere below `root`, the versions folder included.
std::vector<std::string> tempFilesBelow(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& [path, entry] : treeOf(root))
        if (reserved::isTempName(fs::path(path).filename().string())) found.push_back(path);
    return found;
}

// The run folders in the versions folder of `target`, oldest first.
std::vector<std::string> runFoldersOf(const fs::path& target) {
    std::vector<std::string> runs;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(target / reserved::versionsName, ec)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(parseRunFolderName(name).has_value()) << "a stranger in the versions folder: " << name;
        runs.push_back(name);
    }
    std::sort(runs.begin(), runs.end());
    return runs;
}

// `size` bytes that belong to `tag` alone: a copy of another version or file, or one shifted by a
// few bytes, never matches.
std::string contentOf(const std::string& tag, std::size_t size) {
    std::string bytes;
    bytes.reserve(size + 32);
    for (int line = 0; bytes.size() < size; ++line) bytes += tag + " " + std::to_string(line) + "\n";
    bytes.resize(size);
    return bytes;
}

// Whether the file at `path` holds exactly `wanted`, told briefly: megabytes of bytes help nobody.
::testing::AssertionResult holds(const fs::path& path, const std::string& wanted) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return ::testing::AssertionFailure() << path << " is missing";
    const std::string bytes = readFile(path);
    if (bytes == wanted) return ::testing::AssertionSuccess();
    const auto at = std::mismatch(bytes.begin(), bytes.end(), wanted.begin(), wanted.end()).first - bytes.begin();
    return ::testing::AssertionFailure() << path << " holds " << bytes.size() << " bytes, not " << wanted.size()
                                         << ", from byte " << at << " on \"" << bytes.substr(at, 16)
                                         << "\" instead of \""
                                         << wanted.substr(std::min<std::size_t>(at, wanted.size()), 16) << "\"";
}

// A file's contents, time and mode at one of its versions.
struct Version {
    std::string content;
    long long seconds;
    long nanoseconds;
    mode_t mode;
    long long ns() const { return seconds * 1'000'000'000LL + nanoseconds; }
};

void put(const fs::path& path, const Version& v) {
    writeFile(path, v.content);
    ASSERT_EQ(::chmod(path.c_str(), v.mode), 0) << path;
    setMtime(path, v.seconds, v.nanoseconds);
}

// ---------------------------------------------------------------------------------------------------

struct VersionsDrive {
    DriveKind kind;
    long long resolutionNs;  // the finest step of time the drive keeps (see DriveTimesTest)
    bool keepsModes;         // whether a file's permission bits are its own on this drive
};

void PrintTo(const VersionsDrive& drive, std::ostream* out) { *out << LoopMount::name(drive.kind); }

class VersionsOnDrives : public DriveJobTest<VersionsDrive> {};

}  // namespace

TEST_P(VersionsOnDrives, AReplacedCopyIsKeptWholeAndLeftAloneAfterwards) {
    const VersionsDrive drive = GetParam();
    // Times in the past (settled files), odd seconds and fractions: on FAT the copy keeps an even
    // second, and the version must keep whatever the copy had. One file changes size, the other only
    // its bytes and time; one sits deeper, where the run folder needs folders of its own.
    struct File {
        const char* path;
        Version first, second;
    };
    const File files[] = {
        {"a.txt",
         {"alpha, first", 1'600'000'001, 250'000'000, 0640},
         {"alpha, the second and a longer one", 1'600'100'001, 0, 0604}},
        {"sub/deep/b.txt", {"bravo 1", 1'600'000'003, 500'000'000, 0600}, {"bravo 2", 1'600'100'003, 0, 0644}},
    };
    const Version unchanged{"left as it is", 1'600'000'005, 0, 0644};
    for (const auto& f : files) put(job.source / f.path, f.first);
    put(job.source / "same.txt", unchanged);

    BackupReport first = restedEngine().run(job);
    ASSERT_TRUE(first.failed.empty()) << first.failed.front();
    ASSERT_EQ(first.copied, 3);
    std::map<std::string, Stored> firstCopies;
    for (const auto& f : files) firstCopies[f.path] = stored(job.target() / f.path);

    for (const auto& f : files) put(job.source / f.path, f.second);
    BackupReport second = restedEngine().run(job);
    ASSERT_TRUE(second.failed.empty()) << second.failed.front();
    EXPECT_EQ(second.copied, 2);
    EXPECT_EQ(second.versions.kept, 2);
    EXPECT_EQ(second.versions.keptBytes,
              static_cast<std::int64_t>(files[0].first.content.size() + files[1].first.content.size()));
    EXPECT_EQ(second.versions.removedRuns, 0);
    EXPECT_EQ(second.versions.heldFiles, 2);

    const std::vector<std::string> runs = runFoldersOf(job.target());
    ASSERT_EQ(runs.size(), 1u);
    const fs::path run = job.target() / reserved::versionsName / runs[0];
    for (const auto& f : files) {
        SCOPED_TRACE(f.path);
        // The old copy exactly as the drive held it, wherever the drive had set its time and mode.
        const Stored version = stored(run / f.path);
        EXPECT_EQ(version, firstCopies[f.path]);
        EXPECT_EQ(version.content, f.first.content);
        EXPECT_LT(std::llabs(version.modifiedNs - f.first.ns()), drive.resolutionNs);
        const Stored current = stored(job.target() / f.path);
        EXPECT_EQ(current.content, f.second.content);
        EXPECT_LT(std::llabs(current.modifiedNs - f.second.ns()), drive.resolutionNs);
        if (drive.keepsModes) {
            EXPECT_EQ(version.mode, f.first.mode);
            EXPECT_EQ(current.mode, f.second.mode);
        }
    }
    EXPECT_FALSE(fs::exists(run / "same.txt"));
    EXPECT_EQ(tempFilesBelow(job.target()), std::vector<std::string>{});

    // Nothing changed: nothing copied, nothing kept, and the versions not touched, not even their times.
    const std::map<std::string, Stored> versions = treeOf(job.target() / reserved::versionsName);
    BackupReport third = restedEngine().run(job);
    EXPECT_TRUE(third.failed.empty());
    EXPECT_EQ(third.copied, 0);
    EXPECT_EQ(third.versions.kept, 0);
    EXPECT_EQ(third.versions.removedRuns, 0);
    EXPECT_EQ(third.versions.heldFiles, 2);
    EXPECT_EQ(treeOf(job.target() / reserved::versionsName), versions);

    // A mirroring run finds no extra item: the versions folder and its index are the job's own.
    job.mirrorDeletions = true;
    BackupReport mirrored = restedEngine().run(job);
    EXPECT_TRUE(mirrored.failed.empty());
    EXPECT_FALSE(mirrored.mirrorSkip.has_value());
    EXPECT_EQ(mirrored.copied, 0);
    EXPECT_EQ(mirrored.removed, 0);
    EXPECT_EQ(mirrored.keptNotTrashed, 0);
    EXPECT_EQ(mirrored.versions.movedExtras, 0);
    EXPECT_EQ(treeOf(job.target() / reserved::versionsName), versions);
    EXPECT_TRUE(fs::exists(job.target() / reserved::versionsIndexName));
    EXPECT_EQ(tempFilesBelow(job.target()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Drives, VersionsOnDrives,
                         ::testing::Values(VersionsDrive{DriveKind::ext4, 1, true},
                                           VersionsDrive{DriveKind::exfat, 1'000'000'000, false},
                                           VersionsDrive{DriveKind::fat, 2'000'000'000, false},
                                           VersionsDrive{DriveKind::ntfs, 100, false}),
                         [](const auto& instance) { return std::string(LoopMount::name(instance.param.kind)); });

// ---------------------------------------------------------------------------------------------------

namespace {

// How the child run below ended, as its exit status.
enum Ended { stoppedBetweenRenames = 0, linked = 10, exchanged = 11, ranThrough = 12, threw = 13 };

// The real file system, until the moment a replacement has moved the old copy into the run folder
// and is about to give its name to the new one: there the process ends, as with a power cut or a
// kill, except that the drive's driver lives on and keeps what it was given. A drive that takes one
// of the ways without that moment ends the process too, saying which.
class StopBetweenTheRenames final : public ForwardingFileSystem {
public:
    int link(int fromDir, const char* fromName, int toDir, const char* toName) override {
        const int r = ForwardingFileSystem::link(fromDir, fromName, toDir, toName);
        if (r == 0) ::_exit(linked);
        return r;
    }
    int exchange(int dirA, const char* nameA, int dirB, const char* nameB) override {
        const int r = ForwardingFileSystem::exchange(dirA, nameA, dirB, nameB);
        if (r == 0) ::_exit(exchanged);
        return r;
    }
    int renameNoReplace(int fromDir, const char* fromName, int toDir, const char* toName) override {
        const int r = ForwardingFileSystem::renameNoReplace(fromDir, fromName, toDir, toName);
        if (r == 0 && intoVersions(toDir)) oldCopyMoved_ = true;
        return r;
    }
    int rename(int fromDir, const char* fromName, int toDir, const char* toName) override {
        if (oldCopyMoved_ && reserved::isTempName(fromName)) ::_exit(stoppedBetweenRenames);
        return ForwardingFileSystem::rename(fromDir, fromName, toDir, toName);
    }

private:
    static bool intoVersions(int dirfd) {
        char path[PATH_MAX];
        const std::string link = "/proc/self/fd/" + std::to_string(dirfd);
        const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
        if (n <= 0) return false;
        return std::string_view(path, static_cast<std::size_t>(n))
                   .find("/" + std::string(reserved::versionsName) + "/") != std::string_view::npos;
    }

    bool oldCopyMoved_ = false;
};

}  // namespace

TEST(VersionsOnExfat, ARunCutOffBetweenTheTwoRenamesLosesNothing) {
    // Big enough (and sparse) that no run folder is removed before a run for want of free space.
    DriveJob drive(DriveKind::exfat, 3ull << 30);
    if (!drive.mount.mounted()) GTEST_SKIP() << drive.mount.skipReason();
    BackupJob& job = drive.job;
    const fs::path target = job.target();
    // exfat-fuse keeps whole seconds: whole seconds here, so times compare exactly.
    const Version aFirst{"alpha, first", 1'600'000'000, 0, 0644},
        aSecond{"alpha, second and longer", 1'600'100'000, 0, 0644};
    const Version bFirst{"bravo 1", 1'600'000'010, 0, 0644}, bSecond{"bravo 2", 1'600'100'010, 0, 0644};
    const Version same{"unchanged", 1'600'000'020, 0, 0644};
    put(job.source / "a.txt", aFirst);
    put(job.source / "b.txt", bFirst);
    put(job.source / "same.txt", same);
    BackupReport first = restedEngine().run(job);
    ASSERT_TRUE(first.failed.empty()) << first.failed.front();
    ASSERT_EQ(first.copied, 3);

    put(job.source / "a.txt", aSecond);
    put(job.source / "b.txt", bSecond);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        StopBetweenTheRenames stopping;
        int ended = ranThrough;
        try {
            restedEngine(stopping).run(job);
        } catch (...) {
            ended = threw;
        }
        ::_exit(ended);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the run ended by signal " << WTERMSIG(status);
    switch (WEXITSTATUS(status)) {
        case stoppedBetweenRenames: break;
        case linked:
            GTEST_SKIP() << "this exFAT driver makes hard links: the replacement took a second name, never two renames";
        case exchanged:
            GTEST_SKIP() << "this exFAT driver exchanges names: the replacement took the exchange, never two renames";
        case ranThrough: FAIL() << "the run replaced a.txt without ever moving the old copy into the versions folder";
        default: FAIL() << "the run failed (" << WEXITSTATUS(status) << ")";
    }

    // Cut off with a.txt's name empty: its old copy is whole in the run folder, b.txt's old copy
    // is still in place, and both new copies wait whole under temporary names.
    const std::vector<std::string> runs = runFoldersOf(target);
    ASSERT_EQ(runs.size(), 1u);
    const fs::path cutRun = target / reserved::versionsName / runs[0];
    const Stored aKept = stored(cutRun / "a.txt");
    EXPECT_EQ(aKept.content, aFirst.content);
    EXPECT_EQ(aKept.modifiedNs, aFirst.ns());
    EXPECT_FALSE(fs::exists(target / "a.txt"));
    std::set<std::string> waiting;
    for (const auto& temp : tempFilesBelow(target)) waiting.insert(readFile(target / temp));
    EXPECT_EQ(waiting, (std::set<std::string>{aSecond.content, bSecond.content}));
    EXPECT_EQ(readFile(target / "b.txt"), bFirst.content);
    EXPECT_EQ(readFile(target / "same.txt"), same.content);

    // The next run makes the missing copy, keeps b.txt's old one, and clears what the cut left.
    BackupReport next = restedEngine().run(job);
    EXPECT_TRUE(next.failed.empty()) << next.failed.front();
    EXPECT_EQ(next.copied, 2);
    EXPECT_EQ(next.versions.kept, 1);
    EXPECT_EQ(next.versions.removedRuns, 0);
    EXPECT_EQ(next.versions.heldFiles, 2);
    EXPECT_EQ(next.versions.heldBytes, static_cast<std::int64_t>(aFirst.content.size() + bFirst.content.size()));
    const Stored a = stored(target / "a.txt");
    EXPECT_EQ(a.content, aSecond.content);
    EXPECT_EQ(a.modifiedNs, aSecond.ns());
    EXPECT_EQ(readFile(target / "b.txt"), bSecond.content);
    EXPECT_EQ(stored(cutRun / "a.txt"), aKept);
    const std::vector<std::string> runsAfter = runFoldersOf(target);
    ASSERT_EQ(runsAfter.size(), 2u);
    EXPECT_EQ(runsAfter[0], runs[0]);
    EXPECT_EQ(readFile(target / reserved::versionsName / runsAfter[1] / "b.txt"), bFirst.content);
    EXPECT_EQ(tempFilesBelow(target), std::vector<std::string>{});

    const std::map<std::string, Stored> versions = treeOf(target / reserved::versionsName);
    BackupReport after = restedEngine().run(job);
    EXPECT_TRUE(after.failed.empty());
    EXPECT_EQ(after.copied, 0);
    EXPECT_EQ(after.versions.heldFiles, 2);
    EXPECT_EQ(treeOf(target / reserved::versionsName), versions);
}

// ---------------------------------------------------------------------------------------------------

namespace {

// A tmpfs of its own, of a size in KiB, at a mount point of its own; unmounted when it goes.
class SmallTmpfs {
public:
    explicit SmallTmpfs(int kibibytes) : mountPoint_(dir_ / "mnt") {
        fs::create_directory(mountPoint_);
        if (::geteuid() != 0) {
            why_ = "mounting a tmpfs needs root";
            return;
        }
        std::string output;
        const std::string size = "size=" + std::to_string(kibibytes) + "k";
        if (runTool({"mount", "-t", "tmpfs", "-o", size, "tmpfs", mountPoint_.string()}, dir_.path(), &output) != 0) {
            why_ = "mounting a tmpfs failed: " + lastLine(output);
            return;
        }
        mounted_ = true;
    }
    ~SmallTmpfs() {
        if (mounted_ && runTool({"umount", mountPoint_.string()}, dir_.path()) != 0)
            runTool({"umount", "-l", mountPoint_.string()}, dir_.path());
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& skipReason() const { return why_; }
    const fs::path& path() const { return mountPoint_; }

private:
    TempDir dir_;  // first member: removed only after the drive is unmounted
    fs::path mountPoint_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace

TEST(VersionsOnAFullDrive, AnEarlierRunsVersionsGiveWayToANewCopyAndThisRunsStay) {
    // A file of 1 MiB and one of 3 MiB on a drive of 9.5 MiB. Each run before this one left at most
    // one run folder: on a drive this small the check before a run removes all but the newest, so the
    // one removal this test looks for can only happen inside the run, when a copy finds no room.
    constexpr std::size_t kMiB = 1 << 20;
    constexpr std::size_t small = kMiB, big = 3 * kMiB;
    SmallTmpfs drive(9 * 1024 + 512);
    if (!drive.mounted()) GTEST_SKIP() << drive.skipReason();
    Lang::shared().install("vi", {});
    TempDir dir;
    BackupJob job;
    job.source = dir / "Docs";
    job.destination = drive.path();
    const fs::path target = job.target();
    auto version = [](const char* tag, std::size_t size, long long seconds) {
        return Version{contentOf(tag, size), seconds, 0, 0644};
    };

    // Run 1: both copies (4 MiB). Run 2: b.bin replaced, its first copy kept (7 MiB in all).
    put(job.source / "a.txt", version("a1", small, 1'600'000'000));
    put(job.source / "b.bin", version("b1", big, 1'600'000'000));
    ASSERT_TRUE(restedEngine().run(job).failed.empty());
    put(job.source / "b.bin", version("b2", big, 1'600'100'000));
    BackupReport second = restedEngine().run(job);
    ASSERT_TRUE(second.failed.empty()) << second.failed.front();
    ASSERT_EQ(second.versions.kept, 1);
    const std::vector<std::string> before = runFoldersOf(target);
    ASSERT_EQ(before.size(), 1u);

    // Run 3 replaces both. The new a.txt fits (8 MiB); the new b.bin does not, even once a.txt's
    // replacement is put in place (its old copy is kept, in this run's own folder): the earlier run
    // folder, 3 MiB, has to go, and then it fits. This run's folder, the newer, stays with both.
    put(job.source / "a.txt", version("a3", small, 1'600'200'000));
    put(job.source / "b.bin", version("b3", big, 1'600'200'000));
    BackupReport third = restedEngine().run(job);
    EXPECT_TRUE(third.failed.empty()) << third.failed.front();
    EXPECT_EQ(third.copied, 2);
    EXPECT_EQ(third.versions.removedRuns, 1);
    EXPECT_EQ(third.versions.removedBytes, static_cast<std::int64_t>(big));
    EXPECT_EQ(third.versions.kept, 2);
    EXPECT_EQ(third.versions.heldFiles, 2);
    EXPECT_EQ(third.versions.heldBytes, static_cast<std::int64_t>(small + big));
    EXPECT_TRUE(holds(target / "a.txt", contentOf("a3", small)));
    EXPECT_TRUE(holds(target / "b.bin", contentOf("b3", big)));
    const std::vector<std::string> after = runFoldersOf(target);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_GT(after[0], before[0]);
    const fs::path run = target / reserved::versionsName / after[0];
    EXPECT_TRUE(holds(run / "a.txt", contentOf("a1", small)));
    EXPECT_TRUE(holds(run / "b.bin", contentOf("b2", big)));
    EXPECT_EQ(tempFilesBelow(target), std::vector<std::string>{});
}
