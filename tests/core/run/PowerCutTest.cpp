// SPDX-License-Identifier: GPL-3.0-or-later
// The power may go at any moment of a run. Whatever the drive then holds, the next run must not take
// a copy for unchanged (same size, same time) unless it is the source's content whole, and no copy
// that was whole before the run may be lost: the old one or the new one is there, never neither.
// Each run here goes to a drive that logs its writes; the drive is then rebuilt as it was after each
// of a set of its writes, mounted as a desktop would, checked, and backed up to once more.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/fs/Fd.h"
#include "core/fs/PosixFileSystem.h"
#include "core/lang/Lang.h"
#include "core/run/BackupEngine.h"
#include "support/LoopMount.h"
#include "support/TempDir.h"
#include "support/WriteLogDrive.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

struct SourceFile {
    std::string content;
    long long modified;  // seconds since 1970
};
// Paths below the source folder.
using Tree = std::map<std::string, SourceFile>;

// Bytes of this file and version alone: a copy holding zeros, the other version or another file's
// blocks never passes for it.
std::string contentOf(const std::string& path, int version, std::size_t size) {
    std::uint64_t state = std::hash<std::string>{}(path) + 0x9e3779b97f4a7c15ull * static_cast<std::uint64_t>(version);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        state += 0x9e3779b97f4a7c15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        std::memcpy(bytes.data() + i, &z, std::min<std::size_t>(8, size - i));
    }
    return bytes;
}

long long hoursAgo(int hours) {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count() - hours * 3600LL;
}

// Nested folders; sizes empty, within a block, at the edges of 1 KiB and 4 KiB blocks, several
// blocks, several extents; and one file of a few MiB, long in the writing. Times well in the past:
// a file changed moments ago is copied again on purpose, which would hide what is tested here.
Tree firstVersion() {
    static const char* const folders[] = {
        "", "Letters", "Letters/2023", "Photos/Trip/Day 1", "Photos/Trip/Day 2", "Work/Reports/Q3"};
    static const std::size_t sizes[] = {0, 1, 100, 1023, 1024, 4095, 4096, 4097, 10000, 40000, 65536, 150000, 300000};
    const long long base = hoursAgo(3);
    Tree tree;
    for (int i = 0; i < 52; ++i) {
        const std::string folder = folders[i % std::size(folders)];
        const std::string path = (folder.empty() ? "" : folder + "/") + "file-" + std::to_string(i) + ".dat";
        tree[path] = {contentOf(path, 1, sizes[i % std::size(sizes)]), base + i};
    }
    tree["Work/archive.bin"] = {contentOf("Work/archive.bin", 1, 3 << 20), base + 100};
    return tree;
}

// A third of the files rewritten at the same size, a third at another size, a third as they were;
// the big file rewritten at its size; new files, in old folders and a new one. Every changed file
// dated an hour after its first version.
Tree secondVersion(const Tree& first) {
    const long long base = hoursAgo(2);
    Tree tree;
    int i = 0;
    for (const auto& [path, file] : first) {
        const std::size_t size = file.content.size();
        switch (i++ % 3) {
            case 0: tree[path] = {contentOf(path, 2, size), base + i}; break;
            case 1: tree[path] = {contentOf(path, 2, size / 2 + 777), base + i}; break;
            default: tree[path] = file; break;
        }
    }
    tree["Work/archive.bin"] = {contentOf("Work/archive.bin", 2, 3 << 20), base + 100};
    for (const char* path : {"Letters/new-a.txt", "Photos/Trip/Day 1/new-b.jpg", "Fresh/new-c.dat", "Fresh/deep/new-d"})
        tree[path] = {contentOf(path, 2, 5000 + 3000 * tree.size()), base + 200};
    return tree;
}

void writeTree(const fs::path& root, const Tree& tree) {
    for (const auto& [path, file] : tree) {
        writeFile(root / path, file.content);
        setMtime(root / path, file.modified);
    }
}

// A copy as the drive holds it.
struct Copy {
    bool present = false;
    off_t size = 0;
    long long modified = 0;  // seconds since 1970
    std::string bytes;
};

// Reads a copy into `copy`, its buffer used again from file to file: a string of megabytes made and
// dropped for each file would cost more than the reading, under the sanitizers above all.
void look(const fs::path& path, Copy& copy, bool withContent = true) {
    copy.bytes.clear();
    struct stat st {};
    vek::Fd fd(vek::systemFileSystem(), ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    copy.present = fd.valid() && ::fstat(fd.get(), &st) == 0;
    if (!copy.present) return;
    copy.size = st.st_size;
    copy.modified = st.st_mtim.tv_sec;
    if (!withContent) return;
    copy.bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < copy.bytes.size()) {
        const ssize_t n = ::read(fd.get(), copy.bytes.data() + done, copy.bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    copy.bytes.resize(done);
}

// The copy's size, and whether its size and time pass the engine's changed-file test against
// `wanted`: a wrong copy that passes is never copied again.
std::string dated(const Copy& copy, const SourceFile& wanted) {
    if (!copy.present) return "missing";
    const long long apart = copy.modified - wanted.modified;
    const bool passes = copy.size == static_cast<off_t>(wanted.content.size()) && apart > -2 && apart < 2;
    return std::to_string(copy.size) + " bytes" + (passes ? ", with the source's size and time" : "");
}

// What is wrong with a copy read with its content, compared with `wanted`; empty if nothing.
std::string fault(const Copy& copy, const SourceFile& wanted) {
    if (!copy.present) return "missing";
    const std::string& bytes = copy.bytes;
    if (bytes == wanted.content) return {};
    std::ostringstream out;
    out << dated(copy, wanted);
    if (bytes.size() != wanted.content.size()) out << " (not " << wanted.content.size() << ")";
    if (!bytes.empty() && bytes.find_first_not_of('\0') == std::string::npos) {
        out << ", all zeros";
    } else {
        const auto at = std::mismatch(bytes.begin(), bytes.end(), wanted.content.begin(), wanted.content.end()).first;
        out << ", differs from byte " << (at - bytes.begin()) << " on";
    }
    return out.str();
}

struct Cut {
    std::size_t at;  // writes that reached the drive
    bool flush;      // right after a flush
};

// Every flush point, the midpoint between each two and the end; then, up to `budget`, points spread
// evenly over the whole log. Before any write too: a cut before anything reached the drive.
std::vector<Cut> cutPoints(const WriteLogDrive& drive, std::size_t budget) {
    const std::size_t total = drive.writes();
    const std::vector<std::size_t> flushes = drive.flushPoints();
    std::set<std::size_t> points{0, total};
    std::size_t last = 0;
    for (std::size_t flush : flushes) {
        points.insert(flush);
        points.insert((last + flush) / 2);
        last = flush;
    }
    points.insert((last + total) / 2);
    if (points.size() > budget) {
        // As many as the budget allows, spread along the log, the end always among them.
        std::vector<std::size_t> all(points.begin(), points.end());
        points.clear();
        for (std::size_t i = 0; i < budget; ++i) points.insert(all[i * (all.size() - 1) / (budget - 1)]);
    }
    for (std::size_t step = 1; points.size() < budget && step < budget; ++step) points.insert(total * step / budget);
    std::vector<Cut> cuts;
    for (std::size_t at : points) cuts.push_back({at, std::find(flushes.begin(), flushes.end(), at) != flushes.end()});
    return cuts;
}

class PowerCutTest : public ::testing::TestWithParam<DriveKind> {
protected:
    PowerCutTest() : drive(GetParam()) {
        Lang::shared().install("vi", {});
        job.source = dir / "Docs";
    }

    void SetUp() override {
        if (!drive.mounted()) GTEST_SKIP() << drive.skipReason();
        job.destination = drive.path();
    }

    // A run that must succeed: its report has no failures.
    void backUp() {
        BackupReport report = BackupEngine().run(job);
        ASSERT_TRUE(report.failed.empty()) << report.failed.front();
    }

    std::string where(const Cut& cut, std::size_t returnedAt) const {
        std::ostringstream out;
        out << LoopMount::name(GetParam()) << ", power cut after write " << cut.at << " of " << drive.writes()
            << (cut.flush ? " (a flush point" : " (between flush points") << "; the run had returned at write "
            << returnedAt << ")";
        return out.str();
    }

    // Backs up once more to the drive found after the cut and answers what is wrong with the copies
    // then: every file of the source must have its content whole. `before` says, per file, what its
    // copy was before that run, for the messages.
    std::string secondRun(const fs::path& mountPoint, const Tree& source,
                          const std::map<std::string, std::string>& before) {
        job.destination = mountPoint;
        std::ostringstream problems;
        try {
            BackupReport report = BackupEngine().run(job);
            for (const auto& failed : report.failed) problems << "\n    the second run failed on " << failed;
        } catch (const std::exception& e) {
            problems << "\n    the second run failed: " << e.what();
        }
        for (const auto& [path, file] : source) {
            look(job.target() / path, copy_);
            const std::string wrong = fault(copy_, file);
            if (wrong.empty()) continue;
            problems << "\n    " << path << ": " << wrong;
            if (auto found = before.find(path); found != before.end() && !found->second.empty())
                problems << " (before the second run: " << found->second << ")";
        }
        return problems.str();
    }

    // Rebuilds the drive as it was at each cut point, mounts it as a desktop would and hands it to
    // `check`, with words that name the cut for its messages.
    template <typename Check>
    void atEachCut(std::size_t returnedAt, const Check& check) {
        TempDir scratch;
        const fs::path image = scratch / "cut.img";
        for (const Cut& cut : cutPoints(drive, kCuts)) {
            // A new file each time: a driver still letting go of the last one keeps that one.
            fs::remove(image);
            drive.replayOnto(cut.at, image);
            LoopMount after(GetParam(), image);
            std::string context = where(cut, returnedAt);
            if (!after.repaired().empty()) context += "; repaired by fsck: " + after.repaired();
            if (after.mounted())
                check(after, cut, context);
            else
                ADD_FAILURE() << context << ": the drive did not mount: " << after.skipReason();
        }
    }

    // What each copy of `source` on the drive is now, by path: its size and whether it passes the
    // changed-file test.
    std::map<std::string, std::string> datedCopies(const fs::path& mountPoint, const Tree& source) {
        std::map<std::string, std::string> found;
        for (const auto& [path, file] : source) {
            look(mountPoint / job.name() / path, copy_, false);
            found[path] = dated(copy_, file);
        }
        return found;
    }

    WriteLogDrive drive;
    TempDir dir;
    BackupJob job;
    Copy copy_;
    // Cut points per run. A run writes a few dozen requests of up to a MiB (a loop device passes on
    // big ones), so this is most often every one of them; each costs a tenth to a quarter of a second.
    static constexpr std::size_t kCuts = 40;
};

// The same for the drive itself: its log, replayed whole, is the image it served and holds the whole
// backup; replayed not at all, the image it started from; and a run's flushes reach it.
class WriteLogDriveTest : public PowerCutTest {};

bool sameBytes(const fs::path& a, const fs::path& b) {
    std::ifstream left(a, std::ios::binary), right(b, std::ios::binary);
    std::vector<char> x(1 << 20), y(1 << 20);
    while (left && right) {
        left.read(x.data(), static_cast<std::streamsize>(x.size()));
        right.read(y.data(), static_cast<std::streamsize>(y.size()));
        if (left.gcount() != right.gcount() || std::memcmp(x.data(), y.data(), static_cast<std::size_t>(left.gcount())))
            return false;
    }
    return !left && !right;
}

std::string driveName(const ::testing::TestParamInfo<DriveKind>& instance) { return LoopMount::name(instance.param); }

}  // namespace

// A first backup to an empty drive, cut off anywhere: the next run ends with every copy whole.
TEST_P(PowerCutTest, FirstCopy) {
    const Tree source = firstVersion();
    writeTree(job.source, source);
    ASSERT_NO_FATAL_FAILURE(backUp());
    const std::size_t returnedAt = drive.writes();
    drive.unmount();

    atEachCut(returnedAt, [&](const LoopMount& after, const Cut&, const std::string& cut) {
        const std::string problems = secondRun(after.path(), source, datedCopies(after.path(), source));
        EXPECT_TRUE(problems.empty()) << cut << ":" << problems;
    });
}

// A drive holding a whole backup, then a run over changed files cut off anywhere: each copy is
// still the old version or the new one, whole; where the new one is in place, the old one is whole
// among the older versions; the next run ends with every copy the new one. (On a drive that moves
// the old copy there by renaming, its place stands empty for a moment: at a flush point, the old
// copy is then whole among the versions. exFAT has no journal, so a cut in the middle of the flush
// of that one rename may leave it in neither place: the copy is made again from the source.)
TEST_P(PowerCutTest, ReplacedFiles) {
    const Tree first = firstVersion();
    writeTree(job.source, first);
    ASSERT_NO_FATAL_FAILURE(backUp());
    drive.rebase();
    job.destination = drive.path();
    const Tree second = secondVersion(first);
    writeTree(job.source, second);
    ASSERT_NO_FATAL_FAILURE(backUp());
    const std::size_t returnedAt = drive.writes();
    drive.unmount();

    atEachCut(returnedAt, [&](const LoopMount& after, const Cut& cut, const std::string& where) {
        // Read once, compared with both versions; what is wrong with it as the second is kept for the
        // messages after the second run.
        std::map<std::string, std::string> asSecond;
        std::ostringstream lost;
        const fs::path versions = after.path() / job.name() / ".vekbackup-versions";
        auto keptAmongVersions = [&](const std::string& path, const SourceFile& old) {
            std::error_code ec;
            Copy version;
            for (const auto& run : fs::directory_iterator(versions, ec)) {
                look(run.path() / path, version);
                if (fault(version, old).empty()) return true;
            }
            return false;
        };
        for (const auto& [path, file] : second) {
            look(after.path() / job.name() / path, copy_);
            asSecond[path] = fault(copy_, file);
            const auto old = first.find(path);
            if (old == first.end() || old->second.content == file.content || fault(copy_, old->second).empty())
                continue;
            if (!asSecond[path].empty() && copy_.present)
                lost << "\n    " << path << ": neither version whole: " << asSecond[path];
            else if ((copy_.present || cut.flush || GetParam() != DriveKind::exfat) &&
                     !keptAmongVersions(path, old->second))
                lost << "\n    " << path << (copy_.present ? ": the new copy in place" : ": no copy in place")
                     << ", and the old one in no run folder";
        }
        EXPECT_TRUE(lost.str().empty()) << where << ":" << lost.str();
        const std::string problems = secondRun(after.path(), second, asSecond);
        EXPECT_TRUE(problems.empty()) << where << ":" << problems;
    });
}

// A run that removes an old run folder for room (the drive has little free space), cut off anywhere:
// whatever the cut left of the folder (hidden under a temporary name, half removed) is found and
// finished by the next run, and what the next run says the versions hold is what the drive holds.
TEST_P(PowerCutTest, ARunFolderRemovedForRoom) {
    Tree tree;
    for (int v = 1; v <= 3; ++v) {
        tree["a.txt"] = {contentOf("a.txt", v, 300000), hoursAgo(5) + v};
        tree["sub/b.txt"] = {contentOf("sub/b.txt", v, 70000), hoursAgo(5) + v};
        writeTree(job.source, tree);
        ASSERT_NO_FATAL_FAILURE(backUp());  // from the second on, each keeps the last versions
    }
    drive.rebase();
    job.destination = drive.path();
    // Nothing changed: on a drive this small, the check before the run removes the older run folder.
    const BackupReport removing = BackupEngine().run(job);
    ASSERT_TRUE(removing.failed.empty()) << removing.failed.front();
    ASSERT_EQ(removing.versions.removedRuns, 1);
    const std::size_t returnedAt = drive.writes();
    drive.unmount();

    atEachCut(returnedAt, [&](const LoopMount& after, const Cut&, const std::string& where) {
        job.destination = after.path();
        BackupReport report;
        try {
            report = BackupEngine().run(job);
        } catch (const std::exception& e) {
            ADD_FAILURE() << where << ": the next run failed: " << e.what();
            return;
        }
        const fs::path versions = after.path() / job.name() / ".vekbackup-versions";
        std::int64_t files = 0;
        std::vector<std::string> hidden;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(versions, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.starts_with(".vekbackup-")) hidden.push_back(it->path().lexically_relative(versions).string());
            if (it->is_regular_file()) ++files;
        }
        EXPECT_TRUE(hidden.empty()) << where << ": left hidden in the versions folder: " << hidden.front();
        EXPECT_EQ(report.versions.heldFiles, files) << where;
    });
}

INSTANTIATE_TEST_SUITE_P(Drives, PowerCutTest, ::testing::Values(DriveKind::ext4, DriveKind::exfat), driveName);

TEST_P(WriteLogDriveTest, ReplaysAsWritten) {
    const Tree source = {
        {"a.txt", {"alpha", hoursAgo(1)}},
        {"sub/b.bin", {contentOf("sub/b.bin", 1, 200000), hoursAgo(1)}},
        {"sub/empty", {"", hoursAgo(1)}},
    };
    writeTree(job.source, source);
    const std::size_t startedAt = drive.writes();
    ASSERT_NO_FATAL_FAILURE(backUp());
    const std::size_t returnedAt = drive.writes();
    drive.unmount();

    // The run ends by flushing what it wrote (syncfs): the flush reaches the drive before it returns.
    const std::vector<std::size_t> flushes = drive.flushPoints();
    ASSERT_FALSE(flushes.empty()) << "no flush reached the drive";
    EXPECT_TRUE(
        std::any_of(flushes.begin(), flushes.end(), [&](std::size_t at) { return at > startedAt && at <= returnedAt; }))
        << "no flush reached the drive during the run, writes " << startedAt << " to " << returnedAt;
    EXPECT_TRUE(std::is_sorted(flushes.begin(), flushes.end()));
    EXPECT_LE(flushes.back(), drive.writes());

    TempDir scratch;
    drive.replayOnto(0, scratch / "none.img");
    EXPECT_TRUE(sameBytes(scratch / "none.img", drive.startingImage()));
    drive.replayOnto(drive.writes(), scratch / "all.img");
    EXPECT_TRUE(sameBytes(scratch / "all.img", drive.image()));
    LoopMount after(GetParam(), scratch / "all.img");
    ASSERT_TRUE(after.mounted()) << after.skipReason();
    EXPECT_TRUE(after.repaired().empty()) << after.repaired();
    Copy copy;
    for (const auto& [path, file] : source) {
        look(after / job.name() / path, copy);
        EXPECT_EQ(fault(copy, file), "") << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Drives, WriteLogDriveTest, ::testing::Values(DriveKind::ext4, DriveKind::exfat), driveName);

// An exFAT drive the driver refuses after a cut is checked and repaired first, as its user would:
// here a main boot region that no longer matches its checksum, which the check restores from the
// backup region.
TEST(CutDriveMount, RefusedExfatIsRepairedFirst) {
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "skipped, because mounting an exFAT drive needs root and /dev/fuse";
    for (const char* tool : {"mount.exfat-fuse", "fsck.exfat"})
        if (findProgram(tool).empty()) GTEST_SKIP() << "skipped, because " << tool << " is missing";
    TempDir dir;
    const fs::path image = dir / "drive.img";
    if (std::string why = LoopMount::format(DriveKind::exfat, image, 64ull << 20); !why.empty())
        GTEST_SKIP() << "skipped, because " << why;
    {
        std::fstream out(image, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(512 + 100);
        out.write("\xff\xff\xff\xff", 4);
    }
    LoopMount after(DriveKind::exfat, image);
    ASSERT_TRUE(after.mounted()) << after.skipReason();
    EXPECT_FALSE(after.repaired().empty());
    writeFile(after / "note.txt", "written after the repair");
    EXPECT_EQ(readFile(after / "note.txt"), "written after the repair");
}
