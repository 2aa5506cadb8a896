// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a copy with its older versions, and restoring out of it: a job's history made by the real
// engine over three runs a day apart, then read and restored back into the source.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/engine/BackupEngine.h"
#include "core/engine/CopyCatalog.h"
#include "core/engine/ForwardingFileSystem.h"
#include "core/engine/ReservedNames.h"
#include "core/engine/RunFolderName.h"
#include "core/lang/Lang.h"
#include "support/TempDir.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

TimePoint at(long long secondsSince1970) { return Clock::from_time_t(secondsSince1970); }

// 2026-11-12 08:00:00 UTC, and the three runs a day apart.
constexpr long long kBase = 1'794'470'400;
// Edits made for the second and third runs are stamped an hour before the run that meets them, so
// they fall between two runs: kRun2 - 3600 is 23 hours after kRun1.
constexpr long long kDay = 86'400;
constexpr long long kRun1 = kBase, kRun2 = kBase + kDay, kRun3 = kBase + 2 * kDay;

// Room to spare whatever the disk under the tests holds, so that no older version gives way.
class RoomyDrive final : public ForwardingFileSystem {
public:
    // The real call goes first and its result is what the caller gets; only the sizes are then
    // replaced. In blocks of 4096 bytes, 2^28 blocks make a drive of 1 TiB and 2^27 leave half of
    // it, 512 GiB, free.
    int statFileSystem(int fd, struct statfs& st) override {
        const int r = ForwardingFileSystem::statFileSystem(fd, st);
        st.f_frsize = 4096;
        st.f_blocks = 1ull << 28;
        st.f_bavail = st.f_bfree = 1ull << 27;
        return r;
    }
};

struct FileState {
    std::string content;
    long long mtime = 0;
    mode_t mode = 0;
    // Memberwise equality is also what lets two whole maps from treeOf be compared in one
    // EXPECT_EQ.
    friend bool operator==(const FileState&, const FileState&) = default;
};
[[maybe_unused]] void PrintTo(const FileState& s, std::ostream* out) {
    *out << '"' << s.content << "\" mtime " << s.mtime << " mode " << std::oct << s.mode << std::dec;
}

// A path that is not there gives a "<missing>" state instead of an exception, so a comparison with
// the expected state fails with a readable message.
FileState stateOf(const fs::path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return {"<missing>", 0, 0};
    // The mask drops the file type: a regular file's st_mode of 0100640 becomes 0640, the form the
    // tests give to put().
    return {readFile(path), st.st_mtim.tv_sec, st.st_mode & 07777};
}

// Every regular file below `root` with its state, hidden ones too.
[[maybe_unused]] std::map<std::string, FileState> treeOf(const fs::path& root) {
    std::map<std::string, FileState> out;
    if (!fs::exists(root)) return out;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[e.path().lexically_relative(root).string()] = stateOf(e.path());
    return out;
}

[[maybe_unused]] bool hasTempFile(const fs::path& root) {
    for (auto& e : fs::recursive_directory_iterator(root))
        if (reserved::isTempName(e.path().filename().string())) return true;
    return false;
}

// A job's source "src/Docs" and its copy, with a scratch data folder whose Trash serves both (the
// engine's mirror and trash-cli find it through XDG_DATA_HOME).
class Restore : public ::testing::Test {
protected:
    Restore() {
        // The summaries are compared as Vietnamese text further down, so the language is fixed
        // before anything is run.
        Lang::shared().install("vi", {});
        fs::create_directories(source());
        fs::create_directories(dir / "dst");
        fs::create_directories(dataHome());
        job.source = source();
        job.destination = dir / "dst";
        // Without the mirror the copies of gone.txt and Old would stay after the source lost them,
        // and nothing would be held by older versions alone.
        job.mirrorDeletions = true;
        // The value is copied into a string at once, since the pointer from getenv may no longer
        // be valid after the setenv below.
        if (const char* old = std::getenv("XDG_DATA_HOME")) oldDataHome_ = old;
        ::setenv("XDG_DATA_HOME", dataHome().c_str(), 1);
    }
    // The environment belongs to the whole process, so it is put back for the tests that follow.
    // The optional keeps "was not set" apart from "was set to an empty text", and the first of
    // these is undone by unsetenv.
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
    // A run folder carries the start time of the run that replaced the files, not of the run that
    // first copied them. So run(kRun2) holds what the first run had copied, and run(kRun3) what
    // the second had.
    static std::string run(long long start) { return runFolderName(at(start)); }

    // The order matters: writing the content sets the time to now, so the wanted time goes on
    // last. The mode is set explicitly so that the umask has no say in it.
    void put(const std::string& path, const std::string& content, long long modified, mode_t mode = 0644) {
        writeFile(source() / path, content);
        fs::permissions(source() / path, static_cast<fs::perms>(mode));
        setMtime(source() / path, modified);
    }
    void runAt(long long start) {
        // The engine takes its time from this lambda, so the whole run happens at `start` and its
        // folder gets the name that run(start) gives.
        BackupEngine engine(drive, systemMountTable(), [start] { return at(start); });
        const BackupReport report = engine.run(job);
        // The message is only evaluated when the check fails, so front() is not called on an empty
        // list. A failed ASSERT here leaves this helper, not the test that called it.
        ASSERT_TRUE(report.failed.empty()) << report.failed.front();
    }

    // Three runs: the second replaces a.txt, Sub/b.txt, gone.txt and Old/c.txt (their first states
    // kept in its run folder), the third replaces a.txt again, finds gone.txt and Old deleted (the
    // mirror trashes their copies) and new.txt added.
    void history() {
        // The three states of a.txt differ in length (3, 4 and 5 bytes), time and mode, so a test
        // can tell from any of these which one it was given.
        put("a.txt", "one", kRun1 - 7200, 0640);
        put("Sub/b.txt", "b-one", kRun1 - 7200, 0600);
        // Its second state, "gone2", is replaced by nothing: the third run sends that copy to the
        // Trash. So only "gone1", kept by the second run, can still be found among the versions.
        put("gone.txt", "gone1", kRun1 - 7200);
        put("Old/c.txt", "c1", kRun1 - 7200);
        put("same.txt", "same", kRun1 - 7200);
        put("README", "readme", kRun1 - 7200);
        put(".bashrc", "rc", kRun1 - 7200);
        put("\xe1\xba\xa2nh.txt", "photo", kRun1 - 7200);  // Ảnh, composed
        // Set before the first run so that the copy can carry the folder's bits; later tests
        // expect 0750 on a Sub that had to be made anew.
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
        // Newest first, and two folders for three runs: the first run found an empty destination
        // and had nothing to replace.
        ASSERT_EQ(CopyCatalog(systemFileSystem(), copy()).runs(), (std::vector<std::string>{run(kRun3), run(kRun2)}));
    }

    CopyCatalog catalog() { return CopyCatalog(systemFileSystem(), copy()); }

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
}

TEST_F(Restore, AFilesVersionsComeNewestFirstWithoutTheSameStateTwice) {
    history();
    // A state kept twice (as a run stopped between keeping a version and placing the new copy leaves
    // it): a run folder between the second and third runs holding a.txt as the third run kept it.
    const fs::path twice = copy() / reserved::versionsName / run(kRun2 + kDay / 2);
    // Half a day after the second run, so by name this folder sorts between the two real ones.
    fs::create_directories(twice);
    fs::copy_file(copy() / reserved::versionsName / run(kRun3) / "a.txt", twice / "a.txt");
    // copy_file does not carry the time over. Without this line the two files would differ in time
    // and would not be the same state.
    setMtime(twice / "a.txt", kRun2 - 3600);
    struct Case {
        std::string path;
        std::vector<std::pair<std::optional<std::string>, long long>> versions;  // run, size
    };
    // For a.txt the list is "three" (5), "two!" (4), "one" (3). The state kept twice appears once,
    // under the newer folder, run(kRun3). gone.txt has no entry without a run because its copy is
    // in the Trash, and an unknown path gives an empty list, not an error.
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
            // The time of replacement must be the one in the run folder's name; the copy's present
            // file has not been replaced and has none.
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
    // The text is matched against an entry's own name, not its path: "ol" finds the folder Old but
    // not Old/c.txt. Upper and lower case count as equal, and so do composed and decomposed
    // accents.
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
    // Seven names in this history contain ".txt", so the limit of 2 is what ends the search.
    EXPECT_EQ(catalog().search(".txt", 2).size(), 2u);
    // The last argument asks whether to stop; answering yes from the start leaves no hits.
    EXPECT_TRUE(catalog().search(".txt", 100, [] { return true; }).empty());
    EXPECT_TRUE(CopyCatalog::isCopyFolder(systemFileSystem(), copy()));
    EXPECT_FALSE(CopyCatalog::isCopyFolder(systemFileSystem(), source()));
}
