// SPDX-License-Identifier: GPL-3.0-or-later
// "Folder as it was" held against the truth: a job's history of runs days apart on an injected
// clock, its source snapshotted before each run, and every run the thinned history still lists given
// back and compared with its snapshot, file by file, folder by folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/fs/ForwardingFileSystem.h"
#include "core/fs/PosixFileSystem.h"
#include "core/lang/Lang.h"
#include "core/restore/CopyCatalog.h"
#include "core/restore/Restorer.h"
#include "core/run/BackupEngine.h"
#include "core/versions/RunFolderName.h"
#include "support/RoomyDrive.h"
#include "support/TempDir.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

// 2026-11-12 08:00:00 UTC.
constexpr long long kBase = 1'794'470'400;
constexpr long long kDay = 86'400;
constexpr int kRuns = 36;

struct State {
    std::string content;
    long long mtime = 0;
    friend bool operator==(const State&, const State&) = default;
};
void PrintTo(const State& s, std::ostream* out) { *out << '"' << s.content << "\" @" << s.mtime; }

struct Tree {
    std::map<std::string, State> files;
    std::set<std::string> folders;
};

Tree treeOf(const fs::path& root) {
    Tree out;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        const std::string path = e.path().lexically_relative(root).string();
        if (e.is_directory()) {
            out.folders.insert(path);
        } else if (e.is_regular_file()) {
            struct stat st;
            ::lstat(e.path().c_str(), &st);
            out.files[path] = {readFile(e.path()), st.st_mtim.tv_sec};
        }
    }
    return out;
}

void setMtime(const fs::path& path, long long seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// What happens to the source between runs: edits with fresh times, files unpacked or renamed with old times,
// deletions, and now and then a file that becomes a folder or a folder that becomes a file.
class SourceChanges {
public:
    SourceChanges(fs::path source, unsigned seed) : source_(std::move(source)), random_(seed) {}

    void put(const std::string& path, const std::string& content, long long mtime) {
        fs::create_directories((source_ / path).parent_path());
        writeFile(source_ / path, content);
        setMtime(source_ / path, mtime);
    }

    void between(int run, long long start) {
        auto files = listFiles();
        // At least one edit a run, so that every run keeps older versions and is listed. The last is
        // saved a second before the run: it has not settled when its copy is made, and settles while
        // the run goes on.
        for (int i = 0; i < 3 && !files.empty(); ++i) {
            const std::string& path = pick(files);
            put(path, "edit " + std::to_string(run) + "." + std::to_string(i) + " of " + path,
                i == 2 ? start - 1 : start - 3600 + i);
        }
        const char* folders[] = {"", "Notes/", "Photos/2026/"};
        const int unpacked = ++counter_;
        put(std::string(folders[next(3)]) + "unpacked" + std::to_string(unpacked) + ".txt",
            "from an archive " + std::to_string(unpacked), kBase - 400 * kDay + unpacked);
        if (files = listFiles(); files.size() > 4) {
            const std::string from = pick(files);
            const std::string to = (fs::path(from).parent_path() / ("renamed" + std::to_string(++counter_))).string();
            fs::rename(source_ / from, source_ / to);  // keeps its old time
        }
        if (files = listFiles(); files.size() > 6) fs::remove(source_ / pick(files));
        if (run % 6 == 3) {
            // A file becomes a folder of the same name.
            files = listFiles();
            const std::string path = pick(files);
            fs::remove(source_ / path);
            put(path + "/inside.txt", "now a folder " + std::to_string(run), start - 7200);
        } else if (run % 6 == 5 && fs::exists(source_ / "Notes")) {
            // A folder becomes a file of the same name.
            fs::remove_all(source_ / "Notes");
            put("Notes", "now a file " + std::to_string(run), start - 7200);
        } else if (run % 6 == 0 && !fs::is_directory(source_ / "Notes")) {
            fs::remove(source_ / "Notes");
            put("Notes/again.txt", "a folder again " + std::to_string(run), start - 7200);
        }
        if (run % 7 == 2) fs::create_directories(source_ / ("Empty" + std::to_string(run)));
    }

private:
    std::vector<std::string> listFiles() const {
        std::vector<std::string> out;
        for (auto& e : fs::recursive_directory_iterator(source_))
            if (e.is_regular_file()) out.push_back(e.path().lexically_relative(source_).string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::size_t next(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
    const std::string& pick(const std::vector<std::string>& from) { return from[next(from.size())]; }

    fs::path source_;
    std::mt19937 random_;
    int counter_ = 0;
};

class RestoreAsFound : public ::testing::TestWithParam<bool> {
protected:
    RestoreAsFound() {
        Lang::shared().install("vi", {});
        fs::create_directories(source());
        fs::create_directories(dir / "dst");
        fs::create_directories(dir / "data");
        job.source = source();
        job.destination = dir / "dst";
        job.mirrorDeletions = GetParam();
        if (const char* old = std::getenv("XDG_DATA_HOME")) oldDataHome_ = old;
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    }
    ~RestoreAsFound() override {
        if (oldDataHome_)
            ::setenv("XDG_DATA_HOME", oldDataHome_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    fs::path source() const { return dir / "src" / "Docs"; }

    TempDir dir;
    BackupJob job;
    RoomyDrive drive;

private:
    std::optional<std::string> oldDataHome_;
};

}  // namespace

TEST_P(RestoreAsFound, EachRunTheHistoryListsComesBackAsThatRunFoundTheSource) {
    SourceChanges changes(source(), 44);
    for (int i = 0; i < 12; ++i) {
        const char* folders[] = {"", "Notes/", "Photos/2026/"};
        changes.put(std::string(folders[i % 3]) + "file" + std::to_string(i) + ".txt", "first " + std::to_string(i),
                    kBase - 30 * kDay + i);
    }
    std::map<std::string, Tree> snapshots;  // by run folder name
    std::set<std::string> everFolderOrFile;
    long long last = 0;
    for (int run = 0; run < kRuns; ++run) {
        const long long start = kBase + run * 2 * kDay + (run % 3) * 3600;
        if (run > 0) changes.between(run, start);
        snapshots[runFolderName(Clock::from_time_t(start))] = treeOf(source());
        // The run is named by the clock's first answer; after it the clock has moved on, as it does
        // while a run walks, so that the file saved just before is seen to settle without a wait.
        BackupEngine engine(drive, systemMountTable(), [start, asked = std::make_shared<bool>(false)] {
            return Clock::from_time_t(start) + std::chrono::seconds(std::exchange(*asked, true) ? 10 : 0);
        });
        const BackupReport report = engine.run(job);
        ASSERT_TRUE(report.failed.empty()) << run << ": " << report.failed.front();
        last = start;
    }

    const std::vector<std::string> runs = CopyCatalog(systemFileSystem(), job.target()).runs();
    // Thinned: weekly past a month, daily before; the first run replaced nothing.
    ASSERT_GT(runs.size(), 15u);
    ASSERT_LT(runs.size(), static_cast<std::size_t>(kRuns - 1));
    Restorer restorer(systemFileSystem(), job.target(), source(), dir / "data", ::getuid(), job.id);
    int compared = 0, lackingFiles = 0;
    for (const std::string& run : runs) {
        ASSERT_TRUE(snapshots.contains(run)) << run;
        const Tree& truth = snapshots[run];
        const RestoreReport report = restorer.folderAsOf("", run, "as of " + run);
        const Tree got = treeOf(report.written);
        const bool recent = last - Clock::to_time_t(*parseRunFolderName(run)) < 30 * kDay;
        // Every file given back is exactly as the run found it, and nothing is there it did not find.
        for (const auto& [path, state] : got.files) {
            ASSERT_TRUE(truth.files.contains(path)) << run << ": " << path << " was not in the source then";
            EXPECT_EQ(state, truth.files.at(path)) << run << ": " << path;
        }
        for (const auto& folder : got.folders) EXPECT_TRUE(truth.folders.contains(folder)) << run << ": " << folder;
        // Every folder it found is made; every file it found and that is not given back is named.
        for (const auto& folder : truth.folders) EXPECT_TRUE(got.folders.contains(folder)) << run << ": " << folder;
        std::set<std::string> named;
        for (const auto& failed : report.failed) {
            named.insert(failed.path);
            EXPECT_EQ(failed.reason, "Lịch sử phiên bản không còn giữ file này như lúc đó") << run << ": " << failed;
        }
        for (const auto& [path, state] : truth.files)
            if (!got.files.contains(path)) {
                EXPECT_TRUE(named.contains(path)) << run << ": " << path << " neither given back nor named";
                ++lackingFiles;
                // Within the last month no run folder was merged: the history lacks a state only where
                // a later run sent it to the Trash (a file that became a folder, a mirrored deletion).
                if (recent && !job.mirrorDeletions) {
                    EXPECT_TRUE(fs::is_directory(source() / path) || !fs::exists(source() / path) ||
                                path.starts_with("Notes"))
                        << run << ": " << path;
                }
            }
        EXPECT_EQ(report.restored, static_cast<std::int64_t>(got.files.size())) << run;
        ++compared;
    }
    EXPECT_EQ(compared, static_cast<int>(runs.size()));
    // Weekly merges let some states go (a later run's older versions give way to the week's first run's),
    // but most remain; a mirror sends every deleted or renamed file's
    // last state to the Trash, out of the history.
    std::size_t truthFiles = 0;
    for (const auto& run : runs) truthFiles += snapshots[run].files.size();
    std::cout << runs.size() << " runs compared, " << truthFiles << " files found by them, " << lackingFiles
              << " no longer held\n";
    if (!job.mirrorDeletions) {
        EXPECT_LT(static_cast<std::size_t>(lackingFiles), truthFiles / 3) << lackingFiles << " of " << truthFiles;
    }
}

INSTANTIATE_TEST_SUITE_P(MirrorOrNot, RestoreAsFound, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? std::string("Mirroring") : std::string("Keeping");
                         });
