// SPDX-License-Identifier: GPL-3.0-or-later
// Older versions at the edges, on real drives: a drive left with only a few free blocks, runs that
// ended at the worst moment, a clock that steps back, a path that changed kind within a day. Each
// run must end, tell the truth, and keep every version it can; none may give away a version that
// the next run would need to order the others.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/base/ReservedNames.h"
#include "core/base/Uuid.h"
#include "core/fs/Fd.h"
#include "core/fs/ForwardingFileSystem.h"
#include "core/fs/PosixFileSystem.h"
#include "core/job/BackupError.h"
#include "core/lang/Lang.h"
#include "core/run/BackupEngine.h"
#include "core/versions/RunFolderName.h"
#include "core/versions/VersionsIndex.h"
#include "support/DriveJob.h"
#include "support/FaultyFileSystem.h"
#include "support/LoopMount.h"
#include "support/RestedEngine.h"
#include "support/TempDir.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

TimePoint at(long long secondsSince1970) { return Clock::from_time_t(secondsSince1970); }

// 2026-11-12 08:00:00 UTC.
constexpr long long kBase = 1'794'470'400;

void put(const fs::path& path, const std::string& content, long long modified) {
    writeFile(path, content);
    setMtime(path, modified);
}

std::vector<std::string> runFoldersOf(const fs::path& target) {
    std::vector<std::string> runs;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(target / reserved::versionsName, ec))
        if (parseRunFolderName(entry.path().filename().string())) runs.push_back(entry.path().filename().string());
    std::sort(runs.begin(), runs.end());
    return runs;
}

std::vector<std::string> tempNamesBelow(const fs::path& root) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (reserved::isTempName(it->path().filename().string()))
            found.push_back(it->path().lexically_relative(root).string());
    return found;
}

// A temporary name as another process (an interrupted run) would have made it.
std::string strangersTempName() { return std::string(reserved::tempPrefix) + Uuid::random().toString(); }

// Fills the drive at `mount` with a file of its own until not one more block fits, then frees
// `blocks` of them: the drive as a run finds it with that many blocks to spare.
void leaveFreeBlocks(const fs::path& mount, long blocks) {
    const fs::path filler = mount / "filler";
    {
        Fd fd(systemFileSystem(), ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd.valid());
        std::string chunk(1 << 16, 'f');
        for (std::size_t size = chunk.size(); size >= 512; size /= 2)
            while (::write(fd.get(), chunk.data(), size) == static_cast<ssize_t>(size)) {
            }
        ASSERT_EQ(::fsync(fd.get()), 0);
    }
    struct statfs st {};
    ASSERT_EQ(::statfs(mount.c_str(), &st), 0);
    const off_t size = static_cast<off_t>(fs::file_size(filler));
    const off_t freed = std::min<off_t>(size, static_cast<off_t>(blocks) * static_cast<off_t>(st.f_bsize));
    ASSERT_EQ(::truncate(filler.c_str(), size - freed), 0);
    ::sync();
}

// How a run in a child process ended, within `limit`: "returned", "threw: ...", or "hung".
struct ChildRun {
    std::string ended;
    std::string report;  // one line per failure, then "kept N removed N"
};

ChildRun runWithin(const BackupJob& job, std::chrono::seconds limit, const fs::path& scratch,
                   BackupEngine::IsCancelled isCancelled = {}) {
    const fs::path out = scratch / "child-report.txt";
    const pid_t child = ::fork();
    if (child == 0) {
        std::ofstream file(out);
        try {
            BackupReport report = restedEngine().run(job, isCancelled);
            file << "returned\n";
            for (const auto& failed : report.failed) file << failed << '\n';
            file << "kept " << report.versions.kept << " removed " << report.versions.removedRuns << '\n';
        } catch (const std::exception& e) {
            file << "threw: " << e.what() << '\n';
        }
        file.close();
        ::_exit(0);
    }
    ChildRun result;
    if (child < 0) {
        result.ended = "fork failed";
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            result.ended = "hung";
            return result;
        }
        std::this_thread::sleep_for(20ms);
    }
    std::ifstream file(out);
    std::getline(file, result.ended);
    for (std::string line; std::getline(file, line);) result.report += line + '\n';
    return result;
}

}  // namespace

// A run that must keep a version in a subfolder of its own run folder on a drive with a handful of
// free blocks: whatever the count, it ends, each file's copy is the new one, and a version it could
// not keep is said to be so.
TEST(VersionsOnANearlyFullDrive, EveryRunEndsWhateverRoomIsLeft) {
    for (long blocks = 0; blocks <= 12; ++blocks) {
        SCOPED_TRACE("free blocks: " + std::to_string(blocks));
        DriveJob drive(DriveKind::ext4, 8ull << 20);
        if (!drive.mount.mounted()) GTEST_SKIP() << drive.mount.skipReason();
        BackupJob& job = drive.job;
        put(job.source / "a.txt", "a first", kBase);
        put(job.source / "deep" / "er" / "b.txt", "b first", kBase);
        ASSERT_TRUE(restedEngine().run(job).failed.empty());
        put(job.source / "a.txt", "a second", kBase + 60);
        put(job.source / "deep" / "er" / "b.txt", "b second", kBase + 60);
        leaveFreeBlocks(drive.mount.path(), blocks);

        const ChildRun run = runWithin(job, 60s, drive.dir.path());
        ASSERT_NE(run.ended, "hung") << "the run went on for a minute";
        if (run.ended != "returned") continue;  // "the drive is full", said as the run's failure
        for (const auto& [path, content] :
             std::map<std::string, std::string>{{"a.txt", "a second"}, {"deep/er/b.txt", "b second"}}) {
            if (run.report.find(path + ":") == std::string::npos) {
                EXPECT_EQ(readFile(job.target() / path), content) << path << "\n" << run.report;
            }
        }
    }
}

// Temporary files an interrupted run left (as large as the copies it was writing) go before any
// older version is given up for room.
TEST(VersionsOnANearlyFullDrive, AnInterruptedRunsLeftoversGoBeforeAnyVersion) {
    DriveJob drive(DriveKind::ext4, 16ull << 20);
    if (!drive.mount.mounted()) GTEST_SKIP() << drive.mount.skipReason();
    BackupJob& job = drive.job;
    const std::string first(3 << 20, '1'), second(3 << 20, '2'), third(3 << 20, '3');
    put(job.source / "a.bin", first, kBase);
    ASSERT_TRUE(restedEngine().run(job).failed.empty());
    put(job.source / "a.bin", second, kBase + 60);
    ASSERT_EQ(restedEngine().run(job).versions.kept, 1);
    const std::vector<std::string> runs = runFoldersOf(job.target());
    ASSERT_EQ(runs.size(), 1u);

    // What a run killed while it wrote leaves: temporary files, here as much as the drive still holds
    // but a MiB, beside the copy and in a folder.
    struct statfs st {};
    ASSERT_EQ(::statfs(drive.mount.path().c_str(), &st), 0);
    const std::uint64_t room = static_cast<std::uint64_t>(st.f_bavail) * st.f_bsize;
    ASSERT_GT(room, 2u << 20);
    writeFile(job.target() / strangersTempName(), std::string((room - (1 << 20)) / 2, 'x'));
    fs::create_directories(job.target() / "sub");
    writeFile(job.target() / "sub" / strangersTempName(), std::string((room - (1 << 20)) / 2, 'x'));

    put(job.source / "a.bin", third, kBase + 120);
    const BackupReport report = restedEngine().run(job);
    EXPECT_TRUE(report.failed.empty()) << report.failed.front();
    EXPECT_EQ(report.versions.removedRuns, 0);
    EXPECT_EQ(readFile(job.target() / "a.bin"), third);
    EXPECT_EQ(readFile(job.target() / reserved::versionsName / runs[0] / "a.bin"), first);
    EXPECT_EQ(tempNamesBelow(job.target()), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------------

namespace {

// The real file system, with as much free space as the test says (the check before a run reads it).
class MeasuredDrive : public ForwardingFileSystem {
public:
    int statFileSystem(int fd, struct statfs& st) override {
        const int r = ForwardingFileSystem::statFileSystem(fd, st);
        st.f_frsize = 4096;
        st.f_blocks = 1ull << 28;  // 1 TiB
        st.f_bavail = st.f_bfree = roomy ? 1ull << 27 : 1;
        return r;
    }
    bool roomy = true;
};

class VersionsInTime : public ::testing::Test {
protected:
    VersionsInTime() {
        Lang::shared().install("vi", {});
        job.source = dir / "src" / "Docs";
        job.destination = dir / "dst";
        fs::create_directories(job.source);
        fs::create_directories(job.destination);
    }
    BackupReport runAt(long long start, FileSystem& through) {
        return BackupEngine(through, systemMountTable(), [start] { return at(start); }).run(job);
    }
    BackupReport runAt(long long start) { return runAt(start, drive); }
    fs::path versions() const { return job.target() / reserved::versionsName; }
    // Each run folder's copy of `path`, oldest name first ("-" where it holds none).
    std::vector<std::string> history(const std::string& path) const {
        std::vector<std::string> out;
        for (const auto& run : runFoldersOf(job.target())) {
            std::error_code ec;
            out.push_back(fs::is_regular_file(versions() / run / path, ec) ? readFile(versions() / run / path) : "-");
        }
        return out;
    }

    TempDir dir;
    BackupJob job;
    MeasuredDrive drive;
};

}  // namespace

// Run folders sort as the runs came, whatever the clock said and whichever folders went for room:
// a name once given is never given again, and a clock set back takes the second after the last.
TEST_F(VersionsInTime, RunFolderNamesOnlyEverGrow) {
    put(job.source / "a.txt", "v0", kBase - 3600);
    runAt(kBase);
    put(job.source / "a.txt", "v1", kBase - 3000);
    ASSERT_EQ(runAt(kBase).versions.kept, 1);  // keeps v0, two runs in one second
    put(job.source / "a.txt", "v2", kBase - 2000);
    ASSERT_EQ(runAt(kBase).versions.kept, 1);  // keeps v1
    ASSERT_EQ(history("a.txt"), (std::vector<std::string>{"v0", "v1"}));

    // Short of space: the oldest folder goes before the run, and its name is free on the drive.
    drive.roomy = false;
    put(job.source / "a.txt", "v3", kBase - 1000);
    ASSERT_EQ(runAt(kBase).versions.kept, 1);  // keeps v2
    drive.roomy = true;
    // And a clock stepped back an hour.
    put(job.source / "a.txt", "v4", kBase - 500);
    ASSERT_EQ(runAt(kBase - 3600).versions.kept, 1);  // keeps v3

    EXPECT_EQ(history("a.txt"), (std::vector<std::string>{"v1", "v2", "v3"}));
    const std::vector<std::string> runs = runFoldersOf(job.target());
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs.front(), runFolderName(at(kBase + 1)));
    EXPECT_EQ(runs.back(), runFolderName(at(kBase + 3)));
}

// A run that ends (a crash, a kill) between hiding a run folder it removes and the rest of the
// removal: the next run finds the hidden remains and finishes them, and the numbers agree with
// the drive.
TEST_F(VersionsInTime, ARunFolderHiddenByARunThatDiedIsFinishedByTheNext) {
    // Ends the process right after a run folder was hidden, before anything else reaches the drive.
    class DiesAfterHiding final : public MeasuredDrive {
    public:
        int renameNoReplace(int fromDir, const char* fromName, int toDir, const char* toName) override {
            const int r = MeasuredDrive::renameNoReplace(fromDir, fromName, toDir, toName);
            if (r == 0 && parseRunFolderName(fromName) && reserved::isTempName(toName)) ::_exit(0);
            return r;
        }
    };
    for (int i = 0; i < 3; ++i) {
        put(job.source / "a.txt", std::string(1000 + i, 'a'), kBase - 3600 + i);
        runAt(kBase + 60 * i);
    }
    ASSERT_EQ(runFoldersOf(job.target()).size(), 2u);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        DiesAfterHiding dying;
        dying.roomy = false;
        try {
            runAt(kBase + 600, dying);
        } catch (...) {
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run removed no run folder";
    ASSERT_EQ(tempNamesBelow(versions()).size(), 1u);

    const BackupReport next = runAt(kBase + 660);
    EXPECT_EQ(tempNamesBelow(versions()), std::vector<std::string>{});
    EXPECT_EQ(runFoldersOf(job.target()).size(), 1u);
    EXPECT_EQ(next.versions.heldFiles, 1);
    EXPECT_EQ(next.versions.heldBytes, 1001);
}

// A path that changed kind within a day: the earliest run folder holds `notes` as a file, a later
// one `notes/a.txt`. Merged into one for the day, the later one's versions must stay.
TEST_F(VersionsInTime, ThinningKeepsAVersionWhosePathChangedKindWithinTheDay) {
    put(job.source / "x.txt", "x", kBase - 86400 * 5);
    runAt(kBase - 86400 * 4);
    const long long day = kBase - 3 * 86400;
    const std::string early = runFolderName(at(day)), late = runFolderName(at(day + 3600)),
                      later = runFolderName(at(day + 7200));
    writeFile(versions() / early / "notes", "notes, a file");
    writeFile(versions() / late / "notes" / "a.txt", "a.txt, in the folder");
    writeFile(versions() / later / "notes", "notes, a file again");
    VersionsIndex index;
    for (const auto& name : {early, late, later}) index.runs[name] = {0, 0, false};
    writeFile(job.target() / reserved::versionsIndexName, index.text());

    const BackupReport report = runAt(kBase);
    EXPECT_EQ(readFile(versions() / early / "notes"), "notes, a file");
    EXPECT_EQ(readFile(versions() / late / "notes" / "a.txt"), "a.txt, in the folder");
    EXPECT_FALSE(fs::exists(versions() / later));
    EXPECT_EQ(report.versions.heldFiles, 2) << readFile(job.target() / reserved::versionsIndexName);
}

// A stopped run leaves no replacement waiting under a temporary name: each would hold as much room
// as its copy until some later run completed.
TEST_F(VersionsInTime, AStoppedRunLeavesNoTemporaryFile) {
    for (int i = 0; i < 40; ++i)
        put(job.source / ("f" + std::to_string(i)), "first " + std::to_string(i), kBase - 7200);
    runAt(kBase);
    for (int i = 0; i < 40; ++i)
        put(job.source / ("f" + std::to_string(i)), "second " + std::to_string(i), kBase - 3600);
    std::atomic<int> written = 0;
    BackupEngine engine(
        drive, systemMountTable(), [] { return at(kBase + 60); }, 2);
    EXPECT_THROW(engine.run(
                     job, [&] { return written.load() >= 20; },
                     [&](std::int64_t count, const std::string&) { written = static_cast<int>(count); }),
                 BackupError);
    EXPECT_EQ(tempNamesBelow(job.target()), std::vector<std::string>{});
    for (int i = 0; i < 40; ++i) {
        const std::string copy = readFile(job.target() / ("f" + std::to_string(i)));
        EXPECT_TRUE(copy == "first " + std::to_string(i) || copy == "second " + std::to_string(i)) << copy;
    }
}

// A run whose own folder went for room, the versions it had kept there with it: the report says they
// were removed, not kept.
TEST_F(VersionsInTime, WhatARunKeptAndThenGaveUpForRoomIsNotReportedKept) {
    constexpr std::size_t kSize = 64 << 10;
    FaultyFileSystem faulty(drive);
    put(job.source / "a", std::string(kSize, '1'), kBase - 7200);
    put(job.source / "big", std::string(kSize, '1'), kBase - 7200);
    runAt(kBase, faulty);
    put(job.source / "a", std::string(kSize, '2'), kBase - 3600);
    ASSERT_EQ(runAt(kBase + 3600, faulty).versions.kept, 1);

    // Three copies' worth on the drive, room for two and a half more: the new big needs three. The
    // older run folder goes, then this run's own, with the version of a it had just kept.
    faulty.diskFillsAt(5 * kSize + kSize / 2);
    put(job.source / "a", std::string(kSize, '3'), kBase + 3700);
    put(job.source / "big", std::string(3 * kSize, '2'), kBase + 3700);
    const BackupReport report = runAt(kBase + 7200, faulty);
    EXPECT_TRUE(report.failed.empty()) << report.failed.front();
    EXPECT_EQ(readFile(job.target() / "big"), std::string(3 * kSize, '2'));
    EXPECT_EQ(report.versions.removedRuns, 2);
    EXPECT_EQ(report.versions.kept, 1);
    EXPECT_EQ(report.versions.keptBytes, static_cast<std::int64_t>(kSize));
    EXPECT_EQ(report.versions.heldFiles, 1);
    EXPECT_EQ(history("big"), std::vector<std::string>{std::string(kSize, '1')});
}

// A run stopped while it makes room for a copy gives up no more versions than it had begun to remove:
// the room-making ends with the run, and the next run finishes the folder it had hidden.
TEST_F(VersionsInTime, AStopWhileMakingRoomEndsTheRemovals) {
    // Says when a run folder has just been hidden to be removed: the moment the user presses Stop.
    class StopsAtTheFirstRemoval final : public ForwardingFileSystem {
    public:
        using ForwardingFileSystem::ForwardingFileSystem;
        int renameNoReplace(int fromDir, const char* fromName, int toDir, const char* toName) override {
            const int r = ForwardingFileSystem::renameNoReplace(fromDir, fromName, toDir, toName);
            if (r == 0 && parseRunFolderName(fromName) && reserved::isTempName(toName)) stopped = true;
            return r;
        }
        std::atomic<bool> stopped = false;
    };
    constexpr std::size_t kSize = 64 << 10;
    FaultyFileSystem faulty(drive);
    put(job.source / "a", std::string(kSize, '0'), kBase - 7200);
    runAt(kBase, faulty);
    for (int i = 1; i <= 4; ++i) {
        put(job.source / "a", std::string(kSize, static_cast<char>('0' + i)), kBase - 7200 + i);
        ASSERT_EQ(runAt(kBase + 60 * i, faulty).versions.kept, 1);
    }
    ASSERT_EQ(runFoldersOf(job.target()).size(), 4u);

    // Room for nothing more: the new file needs every run folder's room.
    faulty.diskFillsAt(5 * kSize);
    put(job.source / "b", std::string(4 * kSize, 'b'), kBase - 7200);
    StopsAtTheFirstRemoval stopping(faulty);
    BackupEngine engine(stopping, systemMountTable(), [] { return at(kBase + 600); });
    try {
        (void)engine.run(job, [&] { return stopping.stopped.load(); });
    } catch (const BackupError&) {
    }
    EXPECT_TRUE(stopping.stopped);
    EXPECT_EQ(runFoldersOf(job.target()).size(), 3u);

    const BackupReport next = runAt(kBase + 660);
    EXPECT_EQ(tempNamesBelow(versions()), std::vector<std::string>{});
    EXPECT_EQ(next.versions.heldFiles, 3);
}
