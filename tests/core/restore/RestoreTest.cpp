// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a copy with its older versions, and restoring out of it: a job's history made by the real
// engine over three runs a day apart, then read and restored back into the source.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/ReservedNames.h"
#include "core/base/Utf8.h"
#include "core/fs/ForwardingFileSystem.h"
#include "core/fs/PosixFileSystem.h"
#include "core/lang/Lang.h"
#include "core/restore/CopyCatalog.h"
#include "core/restore/RestoreLeftovers.h"
#include "core/restore/Restorer.h"
#include "core/run/BackupEngine.h"
#include "core/versions/RunFolderName.h"
#include "support/DriveJob.h"
#include "support/RoomyDrive.h"
#include "support/Shell.h"
#include "support/TempDir.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

TimePoint at(long long secondsSince1970) { return Clock::from_time_t(secondsSince1970); }

// 2026-11-12 08:00:00 UTC, and the three runs a day apart.
constexpr long long kBase = 1'794'470'400;
constexpr long long kDay = 86'400;
constexpr long long kRun1 = kBase, kRun2 = kBase + kDay, kRun3 = kBase + 2 * kDay;

struct FileState {
    std::string content;
    long long mtime = 0;
    mode_t mode = 0;
    friend bool operator==(const FileState&, const FileState&) = default;
};
void PrintTo(const FileState& s, std::ostream* out) {
    *out << '"' << s.content << "\" mtime " << s.mtime << " mode " << std::oct << s.mode << std::dec;
}

FileState stateOf(const fs::path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return {"<missing>", 0, 0};
    return {readFile(path), st.st_mtim.tv_sec, st.st_mode & 07777};
}

// Every regular file below `root` with its state, hidden ones too.
std::map<std::string, FileState> treeOf(const fs::path& root) {
    std::map<std::string, FileState> out;
    if (!fs::exists(root)) return out;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[e.path().lexically_relative(root).string()] = stateOf(e.path());
    return out;
}

bool hasTempFile(const fs::path& root) {
    for (auto& e : fs::recursive_directory_iterator(root))
        if (reserved::isTempName(e.path().filename().string())) return true;
    return false;
}

// A job's source "src/Docs" and its copy, with a scratch data folder whose Trash serves both (the
// engine's mirror and trash-cli find it through XDG_DATA_HOME).
class Restore : public ::testing::Test {
protected:
    Restore() {
        Lang::shared().install("vi", {});
        fs::create_directories(source());
        fs::create_directories(dir / "dst");
        fs::create_directories(dataHome());
        job.source = source();
        job.destination = dir / "dst";
        job.mirrorDeletions = true;
        if (const char* old = std::getenv("XDG_DATA_HOME")) oldDataHome_ = old;
        ::setenv("XDG_DATA_HOME", dataHome().c_str(), 1);
    }
    ~Restore() override {
        if (oldDataHome_)
            ::setenv("XDG_DATA_HOME", oldDataHome_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }

    fs::path source() const { return dir / "src" / "Docs"; }
    fs::path copy() const { return job.target(); }
    fs::path dataHome() const { return dir / "data"; }
    fs::path homeTrash() const { return dataHome() / "Trash"; }
    static std::string run(long long start) { return runFolderName(at(start)); }

    void put(const std::string& path, const std::string& content, long long modified, mode_t mode = 0644) {
        writeFile(source() / path, content);
        fs::permissions(source() / path, static_cast<fs::perms>(mode));
        setMtime(source() / path, modified);
    }
    void runAt(long long start) {
        BackupEngine engine(drive, systemMountTable(), [start] { return at(start); });
        const BackupReport report = engine.run(job);
        ASSERT_TRUE(report.failed.empty()) << report.failed.front();
    }

    // Three runs: the second replaces a.txt, Sub/b.txt, gone.txt and Old/c.txt (their first states
    // kept in its run folder), the third replaces a.txt again, finds gone.txt and Old deleted (the
    // mirror trashes their copies) and new.txt added.
    void history() {
        put("a.txt", "one", kRun1 - 7200, 0640);
        put("Sub/b.txt", "b-one", kRun1 - 7200, 0600);
        put("gone.txt", "gone1", kRun1 - 7200);
        put("Old/c.txt", "c1", kRun1 - 7200);
        put("same.txt", "same", kRun1 - 7200);
        put("README", "readme", kRun1 - 7200);
        put(".bashrc", "rc", kRun1 - 7200);
        put("\xe1\xba\xa2nh.txt", "photo", kRun1 - 7200);  // Ảnh, composed
        fs::permissions(source() / "Sub", static_cast<fs::perms>(0750));
        runAt(kRun1);
        put("a.txt", "two!", kRun2 - 3600, 0604);
        put("Sub/b.txt", "b-two", kRun2 - 3600, 0600);
        put("gone.txt", "gone2", kRun2 - 3600);
        put("Old/c.txt", "c2", kRun2 - 3600);
        runAt(kRun2);
        put("a.txt", "three", kRun3 - 3600, 0644);
        fs::remove(source() / "gone.txt");
        fs::remove_all(source() / "Old");
        put("new.txt", "new", kRun3 - 3600);
        runAt(kRun3);
        ASSERT_EQ(CopyCatalog(systemFileSystem(), copy()).runs(), (std::vector<std::string>{run(kRun3), run(kRun2)}));
    }

    CopyCatalog catalog() { return CopyCatalog(systemFileSystem(), copy()); }
    Restorer restorer(FileSystem& fs = systemFileSystem()) {
        return Restorer(fs, copy(), source(), dataHome(), ::getuid(), job.id);
    }

    TempDir dir;
    BackupJob job;
    RoomyDrive drive;

private:
    std::optional<std::string> oldDataHome_;
};

}  // namespace

TEST_F(Restore, AFolderListsTheCopyAndWhatOnlyOlderVersionsHold) {
    history();
    struct Case {
        std::string folder;
        std::set<std::string> entries;  // name, "/" for a folder, "*" for only in versions, size
    };
    const Case cases[] = {
        {"",
         {".bashrc 2", "README 6", "Sub/ 0", "a.txt 5", "new.txt 3", "same.txt 4", "\xe1\xba\xa2nh.txt 5",
          "gone.txt* 5", "Old/* 0"}},
        {"Sub", {"b.txt 5"}},
        {"Old", {"c.txt* 2"}},  // a folder only the versions hold
    };
    for (const auto& c : cases) {
        auto listed = catalog().list(c.folder);
        ASSERT_TRUE(listed) << c.folder << ": " << listed.error();
        std::set<std::string> got;
        for (const auto& e : *listed)
            got.insert(e.name + (e.folder ? "/" : "") + (e.onlyInVersions ? "*" : "") + " " + std::to_string(e.size));
        EXPECT_EQ(got, c.entries) << c.folder;
    }
    // An entry only versions hold shows the state they kept (its last copy went to the Trash).
    auto top = catalog().list("");
    ASSERT_TRUE(top);
    auto gone = std::find_if(top->begin(), top->end(), [](const CopyEntry& e) { return e.name == "gone.txt"; });
    ASSERT_NE(gone, top->end());
    EXPECT_EQ(gone->modified.tv_sec, kRun1 - 7200);
    auto missing = catalog().list("Nowhere");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), -ENOENT);
    EXPECT_FALSE(catalog().list("../src"));
    // The engine's own files are never taken for part of the copy, whatever the path asks.
    EXPECT_FALSE(catalog().list(std::string(reserved::versionsName)));
    EXPECT_TRUE(catalog().versions(std::string(reserved::versionsIndexName)).empty());
    EXPECT_TRUE(catalog().versions(std::string(reserved::versionsName) + "/" + run(kRun2) + "/a.txt").empty());
}

TEST_F(Restore, AFilesVersionsComeNewestFirstWithoutTheSameStateTwice) {
    history();
    // A state kept twice (as a run stopped between keeping a version and placing the new copy leaves
    // it): a run folder between the second and third runs holding a.txt as the third run kept it.
    const fs::path twice = copy() / reserved::versionsName / run(kRun2 + kDay / 2);
    fs::create_directories(twice);
    fs::copy_file(copy() / reserved::versionsName / run(kRun3) / "a.txt", twice / "a.txt");
    setMtime(twice / "a.txt", kRun2 - 3600);
    struct Case {
        std::string path;
        std::vector<std::pair<std::optional<std::string>, long long>> versions;  // run, size
    };
    const Case cases[] = {
        {"a.txt", {{std::nullopt, 5}, {run(kRun3), 4}, {run(kRun2), 3}}},
        {"Sub/b.txt", {{std::nullopt, 5}, {run(kRun2), 5}}},
        {"gone.txt", {{run(kRun2), 5}}},
        {"same.txt", {{std::nullopt, 4}}},
        {"nothing.txt", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::optional<std::string>, long long>> got;
        for (const auto& v : catalog().versions(c.path)) {
            got.emplace_back(v.run, v.size);
            EXPECT_EQ(v.replacedAt, v.run ? parseRunFolderName(*v.run) : std::nullopt);
        }
        EXPECT_EQ(got, c.versions) << c.path;
    }
    EXPECT_EQ(catalog().versions("a.txt").back().modified.tv_sec, kRun1 - 7200);
}

TEST_F(Restore, SearchFindsNamesInTheCopyAndAmongOlderVersionsOnce) {
    history();
    struct Case {
        std::string text;
        std::set<std::string> hits;  // path, "/" for a folder, "*" for only in versions
    };
    const Case cases[] = {
        {"GONE", {"gone.txt*"}},  {"c.TXT", {"Old/c.txt*"}},
        {"b.txt", {"Sub/b.txt"}},  // in the copy and in a run folder: once, as the copy's
        {"ol", {"Old/*"}},        {"A\xcc\x89nh", {"\xe1\xba\xa2nh.txt"}},  // decomposed and upper case
        {"vekbackup", {}},
    };
    for (const auto& c : cases) {
        std::set<std::string> got;
        for (const auto& hit : catalog().search(c.text, 100))
            got.insert(hit.relativePath + (hit.folder ? "/" : "") + (hit.onlyInVersions ? "*" : ""));
        EXPECT_EQ(got, c.hits) << c.text;
    }
    EXPECT_EQ(catalog().search(".txt", 2).size(), 2u);
    EXPECT_TRUE(catalog().search(".txt", 100, [] { return true; }).empty());
    EXPECT_TRUE(CopyCatalog::isCopyFolder(systemFileSystem(), copy()));
    EXPECT_FALSE(CopyCatalog::isCopyFolder(systemFileSystem(), source()));
}

TEST_F(Restore, EachVersionComesBackByteForByteWithItsTimeAndMode) {
    history();
    struct Case {
        RestoreItem item;
        FileState expected;
    };
    const Case cases[] = {
        {{"a.txt", std::nullopt}, {"three", kRun3 - 3600, 0644}},
        {{"a.txt", run(kRun3)}, {"two!", kRun2 - 3600, 0604}},
        {{"a.txt", run(kRun2)}, {"one", kRun1 - 7200, 0640}},
        {{"Sub/b.txt", run(kRun2)}, {"b-one", kRun1 - 7200, 0600}},
        {{"gone.txt", run(kRun2)}, {"gone1", kRun1 - 7200, 0644}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path out = dir / "out" / std::to_string(++n);
        fs::create_directories(out);
        std::vector<std::int64_t> progress;
        const RestoreReport report =
            restorer().into({c.item}, out, [&](std::int64_t files, std::int64_t) { progress.push_back(files); });
        EXPECT_TRUE(report.failed.empty()) << report.failed.front();
        EXPECT_EQ(report.restored, 1);
        EXPECT_EQ(report.restoredBytes, static_cast<std::int64_t>(c.expected.content.size()));
        EXPECT_EQ(progress, std::vector<std::int64_t>{1});
        const std::string name = fs::path(c.item.relativePath).filename().string();
        EXPECT_EQ(treeOf(out), (std::map<std::string, FileState>{{name, c.expected}}))
            << c.item.relativePath << " " << c.item.run.value_or("now");
    }
}

TEST_F(Restore, ToItsPlaceWhatDiffersGoesToTheTrashAndTheSameFileIsLeftAlone) {
    if (!haveTool("trash-list") || !haveTool("trash-restore")) GTEST_SKIP() << "trash-cli is not installed";
    history();
    struct stat before;
    ASSERT_EQ(::lstat((source() / "same.txt").c_str(), &before), 0);
    struct Case {
        RestoreItem item;
        Restorer::InPlace inPlace;
        std::int64_t restored, unchanged, trashed;
        FileState after;
    };
    const Case cases[] = {
        {{"same.txt", std::nullopt}, Restorer::InPlace::same, 0, 1, 0, {"same", kRun1 - 7200, 0644}},
        {{"a.txt", std::nullopt}, Restorer::InPlace::same, 0, 1, 0, {"three", kRun3 - 3600, 0644}},
        {{"gone.txt", run(kRun2)}, Restorer::InPlace::create, 1, 0, 0, {"gone1", kRun1 - 7200, 0644}},
        {{"Old/c.txt", run(kRun2)}, Restorer::InPlace::create, 1, 0, 0, {"c1", kRun1 - 7200, 0644}},
        {{"a.txt", run(kRun2)}, Restorer::InPlace::replace, 1, 0, 1, {"one", kRun1 - 7200, 0640}},
    };
    for (const auto& c : cases) {
        const std::string what = c.item.relativePath + " " + c.item.run.value_or("now");
        EXPECT_EQ(restorer().lookInPlace(c.item), c.inPlace) << what;
        const RestoreReport report = restorer().toPlace(c.item);
        EXPECT_TRUE(report.failed.empty()) << what << ": " << report.failed.front();
        EXPECT_EQ(report.restored, c.restored) << what;
        EXPECT_EQ(report.unchanged, c.unchanged) << what;
        EXPECT_EQ(report.trashed, c.trashed) << what;
        EXPECT_EQ(report.written, source() / c.item.relativePath);
        EXPECT_EQ(stateOf(source() / c.item.relativePath), c.after) << what;
        EXPECT_EQ(restorer().lookInPlace(c.item), Restorer::InPlace::same) << what;
    }
    struct stat after;
    ASSERT_EQ(::lstat((source() / "same.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // left alone, not written again
    EXPECT_EQ(restorer().toPlace({"a.txt", run(kRun2)}).summary(), "1 file đã giống hệt phiên bản nên được để nguyên");
    // A folder the source lost is made again, with the permission bits the copy kept for it.
    fs::remove_all(source() / "Sub");
    EXPECT_EQ(restorer().lookInPlace({"Sub/b.txt", run(kRun2)}), Restorer::InPlace::create);
    EXPECT_EQ(restorer().toPlace({"Sub/b.txt", run(kRun2)}).restored, 1);
    EXPECT_EQ(stateOf(source() / "Sub" / "b.txt"), (FileState{"b-one", kRun1 - 7200, 0600}));
    EXPECT_EQ(fs::status(source() / "Sub").permissions() & fs::perms::all, static_cast<fs::perms>(0750));

    // The file that stood in the way is in the desktop's Trash, and its tools bring it back.
    const std::string listed = shell("trash-list 2>/dev/null");
    EXPECT_NE(listed.find((source() / "a.txt").string()), std::string::npos) << listed;
    fs::rename(source() / "a.txt", dir / "restored a.txt");
    shell("cd '" + source().string() + "' && echo 0 | trash-restore '" + (source() / "a.txt").string() +
          "' >/dev/null 2>&1");
    EXPECT_EQ(stateOf(source() / "a.txt"), (FileState{"three", kRun3 - 3600, 0644}));
    EXPECT_EQ(readFile(dir / "restored a.txt"), "one");
    EXPECT_FALSE(hasTempFile(source()));
}

TEST_F(Restore, IntoAFolderTakenNamesGetANumberBeforeTheExtension) {
    history();
    const fs::path out = dir / "out";
    const std::map<std::string, std::string> taken = {
        {"a.txt", "mine"}, {"a (2).txt", "mine 2"}, {"README", "mine"}, {".bashrc", "mine"}, {"Sub/x", "mine"}};
    for (const auto& [path, content] : taken) writeFile(out / path, content);
    const auto before = treeOf(out);
    const RestoreReport report = restorer().into({{"a.txt", std::nullopt},
                                                  {"README", std::nullopt},
                                                  {".bashrc", std::nullopt},
                                                  {"Sub", std::nullopt},
                                                  {"a.txt", run(kRun2)},
                                                  {"Old", run(kRun2)}},
                                                 out);
    // A folder with a run comes as that run found it: Old/c.txt as the second run saw it went to the
    // Trash with the third run's mirror, so no older version holds it, and it is named.
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed.front().path, "Old/c.txt");
    EXPECT_TRUE(fs::is_directory(out / "Old"));
    EXPECT_EQ(report.restored, 5);
    EXPECT_EQ(report.written, out);
    std::map<std::string, std::string> got;
    for (const auto& [path, state] : treeOf(out)) got[path] = state.content;
    EXPECT_EQ(got, (std::map<std::string, std::string>{{"a.txt", "mine"},
                                                       {"a (2).txt", "mine 2"},
                                                       {"a (3).txt", "three"},
                                                       {"a (4).txt", "one"},
                                                       {"README", "mine"},
                                                       {"README (2)", "readme"},
                                                       {".bashrc", "mine"},
                                                       {".bashrc (2)", "rc"},
                                                       {"Sub/x", "mine"},
                                                       {"Sub (2)/b.txt", "b-two"}}));
    for (const auto& [path, state] : before) EXPECT_EQ(stateOf(out / path), state) << path;

    // Stopped after the first file: the rest is left for another time, and said so.
    const fs::path more = dir / "more";
    fs::create_directories(more);
    bool stop = false;
    const RestoreReport stopped = restorer().into(
        {{"README", std::nullopt}, {"same.txt", std::nullopt}}, more, [&](std::int64_t, std::int64_t) { stop = true; },
        [&] { return stop; });
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_EQ(stopped.restored, 1);
    EXPECT_EQ(stopped.summary(), "Đã khôi phục 1 file (6 byte), đã dừng giữa chừng");

    // Nothing is ever written inside the copy.
    const auto copyBefore = treeOf(copy());
    const RestoreReport refused = restorer().into({{"a.txt", std::nullopt}}, copy() / "Sub");
    ASSERT_EQ(refused.failed.size(), 1u);
    EXPECT_EQ(refused.restored, 0);
    EXPECT_EQ(treeOf(copy()), copyBefore);
}

TEST_F(Restore, AFolderAsOfAnOlderRunComesBackBesideTheOriginal) {
    history();
    writeFile(dir / "src" / "Docs before" / "theirs.txt", "theirs");
    const auto sourceBefore = treeOf(source());
    const std::map<std::string, std::string> always = {
        {"same.txt", "same"}, {"README", "readme"}, {".bashrc", "rc"}, {"\xe1\xba\xa2nh.txt", "photo"}};
    struct Case {
        std::string folder;
        std::optional<std::string> run;
        std::string newName;
        fs::path written;
        std::map<std::string, std::string> files;
        bool withAlways;
        std::set<std::string> lacking = {};
    };
    const Case cases[] = {
        // As the second run found the source: what it copied, and nothing the source gained after.
        // The states of gone.txt and Old/c.txt it saw went to the Trash with the third run's mirror:
        // no older version holds them, and they are named.
        {"",
         run(kRun2),
         "Docs before",
         dir / "src" / "Docs before (2)",
         {{"a.txt", "two!"}, {"Sub/b.txt", "b-two"}},
         true,
         {"Old/c.txt", "gone.txt"}},
        // As the third found it: new.txt was there, gone.txt and Old no longer.
        {"",
         run(kRun3),
         "Docs before",
         dir / "src" / "Docs before (3)",
         {{"a.txt", "three"}, {"Sub/b.txt", "b-two"}, {"new.txt", "new"}},
         true},
        {"Sub", run(kRun2), "Sub then", source() / "Sub then", {{"b.txt", "b-two"}}, false},
        {"",
         std::nullopt,
         "Docs now",
         dir / "src" / "Docs now",
         {{"a.txt", "three"}, {"Sub/b.txt", "b-two"}, {"new.txt", "new"}},
         true},
    };
    for (const auto& c : cases) {
        const std::string what = c.folder + " as of " + c.run.value_or("now");
        const RestoreReport report = restorer().folderAsOf(c.folder, c.run, c.newName);
        std::set<std::string> failed;
        for (const auto& item : report.failed) failed.insert(item.path);
        EXPECT_EQ(failed, c.lacking) << what;
        EXPECT_EQ(report.written, c.written) << what;
        auto expected = c.files;
        if (c.withAlways) expected.insert(always.begin(), always.end());
        std::map<std::string, std::string> got;
        for (const auto& [path, state] : treeOf(c.written)) got[path] = state.content;
        EXPECT_EQ(got, expected) << what;
        EXPECT_EQ(report.restored, static_cast<std::int64_t>(expected.size())) << what;
    }
    EXPECT_EQ(stateOf(dir / "src" / "Docs before (2)" / "a.txt"), (FileState{"two!", kRun2 - 3600, 0604}));
    EXPECT_EQ(readFile(dir / "src" / "Docs before" / "theirs.txt"), "theirs");
    EXPECT_EQ(fs::status(dir / "src" / "Docs before (2)" / "Sub").permissions() & fs::perms::all,
              static_cast<fs::perms>(0750));
    // The original folder is never touched: only the folder made beside Sub is new in it.
    auto sourceAfter = treeOf(source());
    std::erase_if(sourceAfter, [](const auto& entry) { return entry.first.starts_with("Sub then/"); });
    EXPECT_EQ(sourceAfter, sourceBefore);
    EXPECT_FALSE(hasTempFile(dir / "src"));
}

namespace {

// Takes the drive away, driver and all, as the restore starts writing its Nth file.
class PulledDrive final : public ForwardingFileSystem {
public:
    PulledDrive(LoopMount& mount, int afterFiles) : mount_(mount), left_(afterFiles) {}
    int createExclusive(int dirfd, const char* name, mode_t mode) override {
        if (left_-- == 0) pulled = mount_.detachAndStopDriver();
        return ForwardingFileSystem::createExclusive(dirfd, name, mode);
    }
    bool pulled = false;

private:
    LoopMount& mount_;
    int left_;
};

}  // namespace

TEST(RestoreFromAPulledDrive, TheSourceKeepsWhatItHadAndTheReportListsWhatFailed) {
    DriveJob drive(DriveKind::exfat);
    if (!drive.mount.mounted()) GTEST_SKIP() << drive.mount.skipReason();
    BackupJob& job = drive.job;
    constexpr int kFiles = 30;
    auto name = [](int i) { return "f" + std::to_string(100 + i) + ".txt"; };
    for (int i = 0; i < kFiles; ++i) {
        writeFile(job.source / name(i), std::string(1000 + i, 'a'));
        setMtime(job.source / name(i), kRun1 - 7200);
    }
    RoomyDrive roomy;
    auto runAt = [&](long long start) {
        BackupEngine engine(roomy, systemMountTable(), [start] { return at(start); });
        ASSERT_TRUE(engine.run(job).failed.empty());
    };
    runAt(kRun1);
    for (int i = 0; i < kFiles; ++i) {
        writeFile(job.source / name(i), std::string(2000 + i, 'b'));
        setMtime(job.source / name(i), kRun2 - 3600);
    }
    runAt(kRun2);
    const auto sourceBefore = treeOf(job.source);

    PulledDrive pulled(drive.mount, 10);
    Restorer restorer(pulled, job.target(), job.source, drive.dir / "data", ::getuid(), job.id);
    const RestoreReport report = restorer.folderAsOf("", runFolderName(at(kRun2)), "Docs then");
    ASSERT_TRUE(pulled.pulled);
    EXPECT_GE(report.restored, 10);
    EXPECT_FALSE(report.failed.empty());
    EXPECT_EQ(report.restored + static_cast<std::int64_t>(report.failed.size()), kFiles);
    for (const auto& failed : report.failed) {
        EXPECT_TRUE(failed.path.starts_with("f1")) << failed;
        EXPECT_FALSE(failed.reason.empty()) << failed;
    }
    EXPECT_EQ(treeOf(job.source), sourceBefore);
    EXPECT_FALSE(hasTempFile(drive.dir.path()));
    // What came back came back whole, as the second run found it.
    const auto restored = treeOf(drive.dir / "Docs then");
    EXPECT_EQ(static_cast<std::int64_t>(restored.size()), report.restored);
    for (const auto& [path, state] : restored) {
        EXPECT_EQ(state.content, std::string(state.content.size(), 'b')) << path;
        EXPECT_EQ(state.mtime, kRun2 - 3600) << path;
    }
}

namespace {

// A Trash that takes nothing: the item in the way cannot be moved.
class RefusingTrash final : public ForwardingFileSystem {
public:
    int moveToTrash(int, const char*, int, const char*) override { return -EACCES; }
};

}  // namespace

TEST_F(Restore, WhatCannotGoToTheTrashIsNeverOverwritten) {
    history();
    RefusingTrash refusing;
    const auto before = treeOf(source());
    const RestoreReport report = restorer(refusing).toPlace({"a.txt", run(kRun2)});
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0].path, "a.txt");
    EXPECT_EQ(report.restored, 0);
    EXPECT_EQ(report.trashed, 0);
    EXPECT_EQ(treeOf(source()), before);
    EXPECT_FALSE(hasTempFile(source()));
    EXPECT_EQ(report.summary(), "1 file không khôi phục được");
}

// The copy's drive not there (the copy folder gone with it): every kind of restore fails with the
// reason, names what it was asked for, and makes nothing, never "0 files restored" as a success.
TEST_F(Restore, WithTheCopyGoneEveryRestoreFailsWithTheReason) {
    history();
    const fs::path away = dir / "unplugged";
    fs::rename(copy(), away);
    const fs::path out = dir / "out";
    fs::create_directories(out);
    const auto sourceBefore = treeOf(dir / "src");
    struct Case {
        const char* what;
        std::function<RestoreReport(Restorer&)> restore;
        std::string named;
    };
    const Case cases[] = {
        {"to its place",
         [](Restorer& r) {
             return r.toPlace({"a.txt", std::nullopt});
         },
         "a.txt"},
        {"a version to its place",
         [&](Restorer& r) {
             return r.toPlace({"a.txt", run(kRun2)});
         },
         "a.txt"},
        {"a file into a folder",
         [&](Restorer& r) {
             return r.into({{"Sub/b.txt", std::nullopt}}, out);
         },
         "Sub/b.txt"},
        {"a folder into a folder",
         [&](Restorer& r) {
             return r.into({{"Sub", std::nullopt}}, out);
         },
         "Sub"},
        {"the folder as it is", [](Restorer& r) { return r.folderAsOf("", std::nullopt, "Docs now"); }, ""},
        {"a folder as it was", [&](Restorer& r) { return r.folderAsOf("Sub", run(kRun2), "Sub then"); }, "Sub"},
    };
    for (const auto& c : cases) {
        Restorer r = restorer();
        const RestoreReport report = c.restore(r);
        ASSERT_EQ(report.failed.size(), 1u) << c.what;
        EXPECT_EQ(report.failed[0].path, c.named) << c.what;
        EXPECT_NE(report.failed[0].reason.find("Không thấy bản sao ở " + copy().string()), std::string::npos)
            << c.what << ": " << report.failed[0];
        EXPECT_EQ(report.restored, 0) << c.what;
        EXPECT_EQ(report.summary().find("Đã khôi phục"), std::string::npos) << c.what << ": " << report.summary();
    }
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_EQ(treeOf(dir / "src"), sourceBefore);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "src"), fs::directory_iterator()), 1) << "no folder made";

    // The copy's path there but empty, as the folder a drive is mounted on while it is not.
    fs::create_directories(copy());
    for (const auto& c : cases) {
        Restorer r = restorer();
        const RestoreReport report = c.restore(r);
        ASSERT_EQ(report.failed.size(), 1u) << c.what;
        EXPECT_NE(report.failed[0].reason.find("không có bản sao VekBackup nào"), std::string::npos)
            << c.what << ": " << report.failed[0];
        EXPECT_EQ(report.restored, 0) << c.what;
    }
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_EQ(treeOf(dir / "src"), sourceBefore);
}

namespace {

// A restore that dies half-way through a file, as one killed while the drive hangs: the process
// ends there, and nothing of the restore's own runs after.
class DyingDrive final : public ForwardingFileSystem {
public:
    int copyContent(int from, int to, std::int64_t length) override {
        (void)ForwardingFileSystem::copyContent(from, to, length / 2);
        ::_exit(9);
    }
};

}  // namespace

// Each kind of restore killed in the middle of a file leaves its temporary file in the user's folder;
// the next restore (of any kind) removes it, and so does the clean-up a run does first.
TEST_F(Restore, WhatAKilledRestoreLeftIsRemovedByTheNextRestoreOrRun) {
    history();
    const fs::path out = dir / "out";
    fs::create_directories(out);
    struct Case {
        const char* what;
        std::function<void(Restorer&)> restore;
        fs::path leftIn;
    };
    const Case cases[] = {
        {"to its place",
         [&](Restorer& r) {
             r.toPlace({"Sub/b.txt", run(kRun2)});
         },
         source() / "Sub"},
        {"into a folder",
         [&](Restorer& r) {
             r.into({{"a.txt", std::nullopt}}, out);
         },
         out},
        {"a folder as it was", [&](Restorer& r) { r.folderAsOf("Sub", run(kRun3), "Sub then"); },
         source() / "Sub then"},
    };
    auto temps = [](const fs::path& folder) {
        int count = 0;
        if (fs::exists(folder))
            for (auto& e : fs::recursive_directory_iterator(folder))
                count += reserved::isTempName(e.path().filename().string());
        return count;
    };
    bool byRun = false;
    for (const auto& c : cases) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            DyingDrive dying;
            Restorer r = restorer(dying);
            c.restore(r);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << c.what << ": it died half-way";
        ASSERT_EQ(temps(c.leftIn), 1) << c.what;
        if (byRun) {
            // What the shell runs before each backup.
            RestoreLeftovers::clean(systemFileSystem(), dataHome());
        } else {
            // The next restore, of something else.
            (void)restorer().into({{"README", std::nullopt}}, out);
        }
        byRun = !byRun;
        EXPECT_EQ(temps(c.leftIn), 0) << c.what;
        EXPECT_EQ(temps(dir.path()), 0) << c.what;
    }
    EXPECT_TRUE(fs::is_empty(dataHome() / "VekBackup" / "restoring")) << "no entry stays";
}

// Names at the longest a file system takes: the number, and a folder's "as it was" words, go in
// after the name is shortened, never inside a character, the extension kept.
TEST_F(Restore, LongNamesAreShortenedBeforeTheirNumber) {
    std::string longFile;
    while (longFile.size() + 3 <= 249) longFile += "\xe1\xbb\x87";  // ệ, three bytes
    longFile += "ab.txt";
    ASSERT_EQ(longFile.size(), 255u);
    std::string longFolder;
    while (longFolder.size() + 3 <= 240) longFolder += "\xe1\xbb\x87";
    put(longFile, "long", kRun1 - 7200);
    put(longFolder + "/inside.txt", "inside", kRun1 - 7200);
    runAt(kRun1);
    put(longFile, "longer", kRun2 - 3600);
    runAt(kRun2);
    const fs::path out = dir / "out";
    writeFile(out / longFile, "mine");
    fs::create_directories(out / longFolder);

    // The new folder's name as the window makes it, at the longest, and already taken.
    std::string asItWas = longFolder + " (then)";
    while (asItWas.size() < 255) asItWas += "x";
    fs::create_directories(source() / asItWas);
    struct Case {
        const char* what;
        std::function<RestoreReport()> restore;
        fs::path parent;
        std::string ending;
    };
    const Case cases[] = {
        {"a file into a folder that has its name",
         [&] {
             return restorer().into({{longFile, std::nullopt}}, out);
         },
         out, " (2).txt"},
        {"its older version too",
         [&] {
             return restorer().into({{longFile, run(kRun2)}}, out);
         },
         out, " (3).txt"},
        {"a folder into a folder that has its name",
         [&] {
             return restorer().into({{longFolder, std::nullopt}}, out);
         },
         out, " (2)"},
        {"a folder as it was, beside itself", [&] { return restorer().folderAsOf(longFolder, run(kRun2), asItWas); },
         source(), " (2)"},
    };
    for (const auto& c : cases) {
        const RestoreReport report = c.restore();
        EXPECT_TRUE(report.failed.empty()) << c.what << ": " << report.failed.front();
        EXPECT_GE(report.restored, 1) << c.what;
        std::vector<std::string> found;
        for (auto& e : fs::directory_iterator(c.parent))
            if (const std::string name = e.path().filename().string(); name.ends_with(c.ending)) found.push_back(name);
        ASSERT_EQ(found.size(), 1u) << c.what;
        EXPECT_EQ(report.written, c.parent == out ? out : source() / found[0]) << c.what;
        EXPECT_LE(found[0].size(), 255u) << c.what;
        EXPECT_TRUE(isUtf8(found[0])) << c.what;
        EXPECT_TRUE(found[0].starts_with("\xe1\xbb\x87\xe1\xbb\x87")) << c.what;
    }
    EXPECT_EQ(readFile(out / longFile), "mine");
}
