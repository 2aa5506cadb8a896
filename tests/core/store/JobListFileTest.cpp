// SPDX-License-Identifier: GPL-3.0-or-later
// The job list file on real folders: where it lives, what loading makes of every kind of content,
// how a damaged list is kept, and that a save cut short by kill -9 never leaves a broken file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <random>

#include "core/fs/ForwardingFileSystem.h"
#include "core/fs/PosixFileSystem.h"
#include "core/lang/Translate.h"
#include "core/store/JobCodec.h"
#include "core/store/JobListFile.h"
#include "support/TempDir.h"

namespace vek {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

// The clock handed to the tests that check a backup's name. 1'700'000'000'900 ms gives
// "jobs.corrupt-1700000000.json"; rounding up instead of cutting off would give ...001.
const TimePoint kMoveTime = TimePoint(std::chrono::milliseconds(1'700'000'000'900));  // .9 s is dropped

// What loading says of a list it moved aside to `backup` for `problem`.
std::string movedAside(const std::string& problem, const fs::path& backup) {
    // The problem fills the first %@ and the backup path the second. Tests compare the whole
    // message, so a change to this wording has to be made here and in the code that reports it.
    return L(
        "Không đọc được danh sách việc sao lưu (%@). File cũ được giữ ở %@. Hãy sửa file đó rồi đặt lại chỗ cũ, "
        "hoặc thêm lại các việc sao lưu.",
        problem, backup.string());
}

// The index varies the flags: 0 gives no mirroring and a failed run, 1 mirroring and a success, 2
// no mirroring and a success. The id is left as BackupJob makes it; the tests need it to differ
// from job to job, because a list holding the same id twice counts as damaged.
BackupJob sampleJob(const std::string& name, int index) {
    BackupJob job;
    job.source = "/home/an/" + name;
    job.destination = "/media/usb";
    job.schedule = Schedule::hourly;
    job.mirrorDeletions = index % 2 == 1;
    job.lastRun = fromSecondsSinceReference(700'000'000.0 + index);
    job.lastResult = "kết quả " + std::to_string(index);
    job.lastSuccess = index % 3 != 0;
    return job;
}

// Names only, hidden files included, so a forgotten temporary shows up in a comparison. Subfolders
// are not entered.
std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    // A directory iterator gives entries in no particular order; sorting lets tests compare with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Sets an environment variable for the length of a scope.
class ScopedEnv {
public:
    // A null value removes the variable for the scope. The name is kept as a bare pointer, so it
    // must outlive the object, as a string literal does.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied before setenv runs, since changing the variable may invalidate
        // the pointer getenv returned.
        if (const char* old = std::getenv(name)) saved_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // A variable that was not set before is removed again rather than left as an empty string,
    // which a reader could tell apart from unset.
    ~ScopedEnv() { saved_ ? ::setenv(name_, saved_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    // Empty when the variable did not exist, which differs from one that existed with an empty
    // value.
    std::optional<std::string> saved_;
};

TEST(JobListFile, DataFolderFollowsXdgDataHome) {
    // HOME is fixed as well, because the fallback path is built from it: /home/an plus
    // .local/share.
    ScopedEnv home("HOME", "/home/an");
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ(JobListFile::defaultDataDir(), fs::path("/srv/data"));
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", "relative/data");  // not absolute: ignored, as the XDG rules say
        EXPECT_EQ(JobListFile::defaultDataDir(), fs::path("/home/an/.local/share"));
    }
    // With the variable absent the result is the same as with a relative value. The inner scopes
    // above have ended by now, so none of their values is still in force.
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(JobListFile::defaultDataDir(), fs::path("/home/an/.local/share"));
}

TEST(JobListFile, FirstStartCreatesTheFolderAndWritesNothing) {
    TempDir root;
    // Neither "deep" nor "data" exists yet, so the constructor has to make every missing level,
    // not just the last one.
    JobListFile file(root / "deep/data");
    EXPECT_EQ(file.path(), root / "deep/data/VekBackup/jobs.json");
    // Checked before load() so that the folder is known to come from the constructor.
    ASSERT_TRUE(fs::is_directory(root / "deep/data/VekBackup"));

    auto loaded = file.load();
    EXPECT_TRUE(loaded.jobs.empty());
    EXPECT_FALSE(loaded.message);
    EXPECT_TRUE(entries(file.folder()).empty());
}

TEST(JobListFile, EmptyArrayLoadsAsAnEmptyListWithoutMessage) {
    TempDir root;
    JobListFile file(root.path());
    // "[]" is a valid list with no jobs. A file of zero bytes is not: the table of damaged lists
    // expects that one to be moved aside.
    writeFile(file.path(), "[]");
    auto loaded = file.load();
    EXPECT_TRUE(loaded.jobs.empty());
    EXPECT_FALSE(loaded.message);
    EXPECT_EQ(readFile(file.path()), "[]");
}

TEST(JobListFile, SavedListReadsBackTheSameInAFreshInstance) {
    TempDir root;
    std::vector<BackupJob> jobs = {sampleJob("Ảnh", 0), sampleJob("Tài liệu", 1), sampleJob("Nhạc", 2)};
    // Saving and loading use separate short-lived instances, so the jobs compared below can only
    // have come from the disk.
    ASSERT_TRUE(JobListFile(root.path()).save(jobs));

    const std::string bytes = readFile(root / "VekBackup/jobs.json");
    EXPECT_EQ(bytes, encodeJobList(jobs));
    EXPECT_EQ(bytes.back(), ']');                                                // compact, no trailing newline
    EXPECT_EQ(entries(root / "VekBackup"), std::vector<fs::path>{"jobs.json"});  // no temporary left

    auto loaded = JobListFile(root.path()).load();
    EXPECT_EQ(loaded.jobs, jobs);
    EXPECT_FALSE(loaded.message);

    // Saving no jobs must write "[]" and not an empty file, which the next load would report as
    // damaged.
    ASSERT_TRUE(JobListFile(root.path()).save({}));
    EXPECT_EQ(readFile(root / "VekBackup/jobs.json"), "[]");
}

TEST(JobListFile, ListFromAnotherWriterLoads) {
    TempDir root;
    JobListFile file(root.path());
    // Also a list from before jobs kept older versions: it has no "keepVersions".
    const std::string written = R"( [ {"schedule": "weekly", "mirrorDeletions": true,
        "destination": "file:\/\/\/media\/usb\/", "source": "file:\/\/\/home\/an\/T%C3%A0i%20li%E1%BB%87u\/",
        "id": "0f8fad5b-d9cb-469f-a165-70867728950e", "lastRun": 700000000.5, "lastSuccess": false,
        "lastResult": "x", "colour": {"r": 1}, "tags": []} ]
)";
    writeFile(file.path(), written);
    auto loaded = file.load();
    // Compared before the save further down, which rewrites the file in another form.
    EXPECT_EQ(readFile(file.path()), written) << "loading writes nothing";
    ASSERT_FALSE(loaded.message);
    ASSERT_EQ(loaded.jobs.size(), 1u);
    const BackupJob& job = loaded.jobs[0];
    // The file has this id in lower case; ids compare by value, not by spelling.
    EXPECT_EQ(job.id, *Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    // The escaped slashes and percent codes are undone and the final slash dropped:
    // "T%C3%A0i%20li%E1%BB%87u/" becomes "Tài liệu".
    EXPECT_EQ(job.source, fs::path("/home/an/Tài liệu"));
    EXPECT_EQ(job.destination, fs::path("/media/usb"));
    EXPECT_EQ(job.schedule, Schedule::weekly);
    EXPECT_TRUE(job.mirrorDeletions);
    EXPECT_EQ(job.lastRun, fromSecondsSinceReference(700000000.5));
    EXPECT_EQ(job.lastResult, "x");
    EXPECT_EQ(job.lastSuccess, false);
    // A missing "keepVersions" loads as true and is no fault, whereas a missing "destination"
    // makes the list damaged.
    EXPECT_TRUE(job.keepVersions);

    // Written back in our own form: our key order, upper-case id, unknown keys gone.
    ASSERT_TRUE(file.save(loaded.jobs));
    EXPECT_TRUE(
        readFile(file.path())
            .starts_with(
                R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","source":"file:///home/an/T%C3%A0i%20li%E1%BB%87u/",)"
                R"("destination":"file:///media/usb/","schedule":"weekly","mirrorDeletions":true,"keepVersions":true,)"
                R"("lastRun":700000000.5,)"));
}

TEST(JobListFile, DamagedListIsMovedAsideWholeAndReported) {
    // One valid record as compact JSON text on a single line. The cases cut it, repeat it or place
    // it before a bad record.
    const std::string good = encodeJob(sampleJob("A", 0)).dump();
    const std::string noDestination = R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","source":"file:///a/",)"
                                      R"("schedule":"daily","mirrorDeletions":false})";
    // A list written by hand, one record a line after the first: each mistake is named with its line.
    const std::string id2 = R"("id": "6F1C2A3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B")";
    auto handWritten = [&](const std::string& second) {
        return "[\n  " + good + ",\n  {" + id2 + ",\n   " + second + "}\n]\n";
    };
    // The search text "id":" is 6 characters long with its quotes and colon, and a written id is
    // 36, so this cuts out just the id.
    const std::string sampleId = good.substr(good.find(R"("id":")") + 6, 36);
    // Works on its own copy and lowers only the 36 characters of the id; lowering the whole record
    // would also change its keys and paths, and the case would no longer test the id alone.
    auto lowerId = [&](std::string record) {
        for (std::size_t i = record.find(sampleId), end = i + 36; i < end; ++i)
            record[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(record[i])));
        return record;
    };
    // The fields that follow "source" in a valid record. The case with a capital cuts this just
    // before "daily" and puts its own ending there.
    const std::string rest = R"("destination": "file:///b/", "schedule": "daily", "mirrorDeletions": false)";
    // The name labels a failure, the content is written to the list file byte for byte, and the
    // problem is the text expected in the brackets of the message.
    struct Case {
        const char* name;
        std::string content;
        std::string problem;
    };
    const Case cases[] = {
        {"empty file", "", "dòng 1: không phải JSON hợp lệ"},
        {"not JSON", "jobs", "dòng 1: không phải JSON hợp lệ"},
        {"top level not an array", "{}", "dòng 1: danh sách phải là một mảng JSON ([…])"},
        {"one bad record among good ones", "[" + good + "," + noDestination + "," + good + "]",
         "dòng 1: thiếu khoá “destination”"},
        {"cut short", "[" + good.substr(0, 20), "dòng 1: không phải JSON hợp lệ"},
        {"a number too large for any type", "[1e999]", "không phải JSON hợp lệ"},
        {"last run far outside the clock's years",
         "[" + good.substr(0, good.find("\"lastRun\":")) + "\"lastRun\":1e300}]",
         "dòng 1: giá trị của “lastRun” không hợp lệ"},
        {"a record that is no object", "[\n  " + good + ",\n  \"/home/an/B\"\n]",
         "dòng 3: mỗi việc sao lưu phải là một đối tượng JSON ({…})"},
        {"a schedule in capitals",
         handWritten(R"("source": "file:///a/", )" + rest.substr(0, rest.find("daily")) +
                     R"(Daily", "mirrorDeletions": false)"),
         "dòng 4: giá trị của “schedule” không hợp lệ"},
        {"a plain path for a file URL", handWritten(R"("source": "/home/an/B", )" + rest),
         "dòng 4: giá trị của “source” không hợp lệ"},
        {"a trailing comma", handWritten(R"("source": "file:///a/", )" + rest + ","), "dòng 4: không phải JSON hợp lệ"},
        {"the same id twice, in another case", "[\n  " + good + ",\n  " + lowerId(good) + "\n]",
         "dòng 3: mã “" + sampleId + "” đã có ở một việc sao lưu khác"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        // The third argument stands in for the clock, which makes the backup's name predictable.
        JobListFile file(root.path(), systemFileSystem(), [] { return kMoveTime; });
        writeFile(file.path(), c.content);

        auto loaded = file.load();
        const fs::path backup = root / "VekBackup/jobs.corrupt-1700000000.json";
        EXPECT_TRUE(loaded.jobs.empty());
        EXPECT_EQ(loaded.message, movedAside(c.problem, backup));
        EXPECT_FALSE(fs::exists(file.path()));
        // The backup holds the original bytes, so a user can repair it by hand and put it back.
        EXPECT_EQ(readFile(backup), c.content);
        // Saving is held only while a damaged list still lies in the place a save would write to.
        // Here it has been moved, so the next save may go ahead.
        EXPECT_FALSE(file.savesHeld());

        // The next change writes a fresh list and leaves the damaged one alone.
        std::vector<BackupJob> fresh = {sampleJob("New", 4)};
        ASSERT_TRUE(file.save(fresh));
        EXPECT_EQ(JobListFile(root.path()).load().jobs, fresh);
        EXPECT_EQ(readFile(backup), c.content);
    }
}

// A file system on which nothing can be renamed, as when the folder has become read-only (root,
// who runs the tests, would rename it regardless of permissions).
class NoRenameFileSystem : public ForwardingFileSystem {
public:
    // Failure is returned as a negative error number. The call is not passed on, so the file stays
    // where it is.
    int rename(int, const char*, int, const char*) override { return -EACCES; }
};

TEST(JobListFile, DamagedListThatCannotBeMovedIsNeverOverwritten) {
    TempDir root;
    // Declared before the list file that uses it, so it is destroyed after it.
    NoRenameFileSystem noRename;
    JobListFile file(root.path(), noRename, [] { return kMoveTime; });
    const std::string damaged = R"([{"id":"not an id"}])";
    writeFile(file.path(), damaged);

    auto loaded = file.load();
    EXPECT_TRUE(loaded.jobs.empty());
    // The damaged file could not be moved, so this instance refuses to save from here on instead
    // of replacing the only copy.
    EXPECT_TRUE(file.savesHeld());
    EXPECT_EQ(loaded.message,
              L("Không đọc được danh sách việc sao lưu ở %@ (%@) và cũng không chuyển được file này sang chỗ khác. "
                "File được giữ nguyên; các thay đổi sẽ không được lưu cho đến khi bạn chuyển hoặc xoá file này rồi "
                "mở lại VekBackup.",
                file.path().string(), "dòng 1: giá trị của “id” không hợp lệ"));

    const auto held = file.save({sampleJob("A", 0)});
    ASSERT_FALSE(held);
    // "held" means the save was refused because of the damaged list. A save that was allowed but
    // failed gives "unwritten", as the test with a link into an absent folder shows.
    EXPECT_EQ(held.error(), JobListFile::SaveFailure::held);
    // An empty list is refused too; it would wipe out the damaged file just as surely.
    EXPECT_FALSE(file.save({}));
    EXPECT_EQ(readFile(file.path()), damaged);
    // Neither a temporary nor a partial backup may be left by the failed move or the refused
    // saves.
    EXPECT_EQ(entries(file.folder()), std::vector<fs::path>{"jobs.json"});
}

TEST(JobListFile, UnreadableListIsMovedAsideLikeADamagedOne) {
    // Something that cannot be read as the list (here a folder in its place) is never saved over.
    TempDir root;
    // This test uses the default clock, so the backup's name is not known beforehand. That is why
    // the checks below look only at the start of the message and of the name.
    JobListFile file(root.path());
    fs::create_directory(file.path());
    writeFile(file.path() / "inside", "kept");
    auto loaded = file.load();
    EXPECT_TRUE(loaded.jobs.empty());
    ASSERT_TRUE(loaded.message);
    EXPECT_TRUE(loaded.message->starts_with(
        "Không đọc được danh sách việc sao lưu (đó không phải là một file). File cũ được giữ ở "))
        << *loaded.message;
    EXPECT_TRUE(file.save({}));
    EXPECT_EQ(readFile(file.path()), "[]");
    int asideFolders = 0;
    // Counts a folder only if the file inside it came along, which shows that the folder was moved
    // whole.
    for (auto& e : fs::directory_iterator(file.folder()))
        asideFolders += e.path().filename().string().starts_with("jobs.corrupt-") && fs::exists(e.path() / "inside");
    EXPECT_EQ(asideFolders, 1);
}

// Dotfile managers keep jobs.json in a repository and link it into place.
TEST(JobListFile, ListBehindSymbolicLinksIsReadAndSavedWhereItLies) {
    struct Case {
        const char* name;
        // A leading "@" stands for the temporary root, whose path is not known until each case
        // runs. Other texts go into the link unchanged and are resolved from the folder the link
        // lies in: "../../repo" climbs out of data/VekBackup to the root.
        std::vector<std::pair<fs::path, std::string>> links;  // link (below the root) -> what it holds
    };
    const Case cases[] = {
        {"absolute link", {{"data/VekBackup/jobs.json", "@/repo/vek/jobs.json"}}},
        {"relative link", {{"data/VekBackup/jobs.json", "../../repo/vek/jobs.json"}}},
        {"link to a link",
         {{"data/VekBackup/jobs.json", "@/dots/jobs.json"}, {"dots/jobs.json", "../repo/vek/jobs.json"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const fs::path target = root / "repo/vek/jobs.json";
        const std::vector<BackupJob> stored = {sampleJob("A", 0), sampleJob("B", 1)};
        writeFile(target, encodeJobList(stored));
        writeFile(root / "repo/vek/README", "mine");
        // Left by a save cut short beside the file the link leads to.
        writeFile(root / "repo/vek" / (".vekbackup-tmp-" + Uuid::random().toString()), "[{");
        JobListFile file(root / "data");
        for (const auto& [link, holds] : c.links) {
            // Needed for "dots", which nothing else creates.
            fs::create_directories((root / link).parent_path());
            // substr(2) drops "@/" and not just "@": joining a path with one that starts with a
            // slash would throw the root away.
            fs::create_symlink(holds[0] == '@' ? (root.path() / holds.substr(2)) : fs::path(holds), root / link);
        }

        auto loaded = file.load();
        EXPECT_FALSE(loaded.message);
        EXPECT_EQ(loaded.jobs, stored);

        const std::vector<BackupJob> changed = {sampleJob("C", 2)};
        ASSERT_TRUE(file.save(changed));
        // A save must replace the file at the end of the chain. Renaming a new file over jobs.json
        // itself would turn the link into a plain file and leave the repository's copy out of
        // date.
        for (const auto& [link, holds] : c.links) EXPECT_TRUE(fs::is_symlink(root / link)) << link;
        EXPECT_EQ(readFile(target), encodeJobList(changed));
        // The planted temporary is gone, the save left none of its own, and the unrelated README
        // is still there.
        EXPECT_EQ(entries(root / "repo/vek"), (std::vector<fs::path>{"README", "jobs.json"}));
        EXPECT_EQ(entries(file.folder()), std::vector<fs::path>{"jobs.json"});
        EXPECT_EQ(JobListFile(root / "data").load().jobs, changed);
    }
}

TEST(JobListFile, LinkToNothingIsAnAbsentListAndTheLinkStays) {
    TempDir root;
    const std::vector<BackupJob> one = {sampleJob("A", 0)};
    JobListFile file(root / "data");
    // The target's folder exists and only the file is missing, which is what lets the save below
    // succeed.
    fs::create_directories(root / "repo");
    fs::create_symlink(root / "repo/jobs.json", file.path());
    auto loaded = file.load();
    EXPECT_TRUE(loaded.jobs.empty());
    EXPECT_FALSE(loaded.message);
    // The file the link names is made in its folder.
    ASSERT_TRUE(file.save(one));
    EXPECT_TRUE(fs::is_symlink(file.path()));
    EXPECT_EQ(readFile(root / "repo/jobs.json"), encodeJobList(one));

    // A link into a folder that does not exist (a repository not checked out, a drive not mounted):
    // nothing is made along the way and the link is left as it is.
    TempDir other;
    JobListFile elsewhere(other / "data");
    fs::create_symlink(other / "absent/repo/jobs.json", elsewhere.path());
    loaded = elsewhere.load();
    EXPECT_TRUE(loaded.jobs.empty());
    EXPECT_FALSE(loaded.message);
    const auto unwritten = elsewhere.save(one);
    ASSERT_FALSE(unwritten);
    // The save was tried and failed; it was not held back, since a link to nothing counts as an
    // absent list, not a damaged one.
    EXPECT_EQ(unwritten.error(), JobListFile::SaveFailure::unwritten);
    EXPECT_EQ(fs::read_symlink(elsewhere.path()), other / "absent/repo/jobs.json");
    // The missing folders on the way to a link's target are not created, unlike the list's own
    // data folder, which the constructor makes.
    EXPECT_FALSE(fs::exists(other / "absent"));
}

TEST(JobListFile, LinkThatCannotBeReadIsMovedAsideAndWhatItLeadsToKept) {
    struct Case {
        const char* name;
        // Puts the link at the list's path. It is called after the JobListFile is built, because
        // that creates the folder the link goes into.
        std::function<void(const TempDir&, const fs::path& list)> make;
    };
    // The first two never reach a file. The last two reach a folder, and the form with a slash
    // checks that the link itself is moved and not the folder behind it.
    const Case cases[] = {
        {"link to itself", [](const TempDir&, const fs::path& list) { fs::create_symlink("jobs.json", list); }},
        {"loop of two",
         [](const TempDir& root, const fs::path& list) {
             fs::create_symlink(root / "other.json", list);
             fs::create_symlink(list, root / "other.json");
         }},
        {"link to a folder",
         [](const TempDir& root, const fs::path& list) {
             writeFile(root / "repo/inside", "kept");
             fs::create_symlink(root / "repo", list);
         }},
        {"link to a folder, written with a slash",
         [](const TempDir& root, const fs::path& list) {
             writeFile(root / "repo/inside", "kept");
             fs::create_symlink((root / "repo").string() + "/", list);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        JobListFile file(root / "data", systemFileSystem(), [] { return kMoveTime; });
        c.make(root, file.path());
        // Reads the link's own text without following it, so this works for loops too. It has to
        // happen before load() moves the link.
        const fs::path linkHeld = fs::read_symlink(file.path());

        auto loaded = file.load();
        // With no file to be found at the end, it is the link that moves, within its own folder. A
        // damaged file behind a working link is moved within the target's folder instead.
        const fs::path backup = file.folder() / "jobs.corrupt-1700000000.json";
        EXPECT_TRUE(loaded.jobs.empty());
        // Why the link could not be followed is the system's to say; where it went is ours.
        ASSERT_TRUE(loaded.message);
        EXPECT_TRUE(loaded.message->starts_with("Không đọc được danh sách việc sao lưu (")) << *loaded.message;
        EXPECT_NE(loaded.message->find(backup.string()), std::string::npos) << *loaded.message;
        ASSERT_TRUE(fs::is_symlink(backup));
        EXPECT_EQ(fs::read_symlink(backup), linkHeld);
        // Only the two folder cases create "repo"; what it holds must not be touched.
        if (fs::exists(root / "repo")) {
            EXPECT_EQ(readFile(root / "repo/inside"), "kept");
        }

        const std::vector<BackupJob> one = {sampleJob("A", 0)};
        ASSERT_TRUE(file.save(one));
        // The link went aside, so the new list is an ordinary file in its place.
        EXPECT_FALSE(fs::is_symlink(file.path()));
        EXPECT_EQ(JobListFile(root / "data").load().jobs, one);
    }
}

TEST(JobListFile, DamagedListBehindALinkIsMovedAsideInItsOwnFolder) {
    TempDir root;
    JobListFile file(root / "data", systemFileSystem(), [] { return kMoveTime; });
    writeFile(root / "repo/jobs.json", "[{\"id\":");
    fs::create_symlink("../../repo/jobs.json", file.path());

    auto loaded = file.load();
    // The backup lies beside the damaged file in the repository, not beside the link in the data
    // folder.
    const fs::path backup = root / "repo/jobs.corrupt-1700000000.json";
    EXPECT_TRUE(loaded.jobs.empty());
    EXPECT_EQ(loaded.message, movedAside("dòng 1: không phải JSON hợp lệ", backup));
    EXPECT_EQ(readFile(root / "repo/jobs.corrupt-1700000000.json"), "[{\"id\":");
    // The link now leads to nothing, and must still be there for the save below to follow.
    EXPECT_TRUE(fs::is_symlink(file.path()));

    const std::vector<BackupJob> one = {sampleJob("A", 0)};
    ASSERT_TRUE(file.save(one));
    EXPECT_TRUE(fs::is_symlink(file.path()));
    // The save went through the link and made the target anew.
    EXPECT_EQ(readFile(root / "repo/jobs.json"), encodeJobList(one));
}

TEST(JobListFile, LeftoverTemporaryFilesAreRemovedOnLoad) {
    TempDir root;
    JobListFile file(root.path());
    ASSERT_TRUE(file.save({sampleJob("A", 0)}));
    const std::string temp = ".vekbackup-tmp-" + Uuid::random().toString();
    writeFile(file.folder() / temp, "[{\"id\":");
    writeFile(file.folder() / "notes.txt", "mine");

    EXPECT_EQ(file.load().jobs.size(), 1u);
    // The temporary is recognised by its name and removed; the user's own file in the same folder
    // stays.
    EXPECT_EQ(entries(file.folder()), (std::vector<fs::path>{"jobs.json", "notes.txt"}));
}

TEST(JobListFile, SaveSurvivesKillAtAnyMoment) {
    TempDir root;
    const std::vector<BackupJob> small = {sampleJob("A", 0), sampleJob("B", 1)};
    std::vector<BackupJob> large;
    // Two hundred jobs with names of over 200 characters make a save take longer, so that more of
    // the kills land in the middle of one.
    for (int i = 0; i < 200; ++i) large.push_back(sampleJob("Job " + std::to_string(i) + std::string(200, 'x'), i));
    // Gives the folder a complete list before the first round. A child killed before its first
    // save would otherwise leave no list, and the empty result would match neither small nor
    // large.
    ASSERT_TRUE(JobListFile(root.path()).save(small));

    // The fixed seed repeats the same delays on each run, though where a kill lands still depends
    // on the machine.
    std::mt19937 random(12345);
    // Up to 15 ms, so some children die while starting and others after several saves.
    std::uniform_int_distribution<int> delayMicros(0, 15'000);
    for (int round = 0; round < 60; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child must never leave this block, or it would go on through the rest of the test as
        // a second copy and delete the shared folder at the end. Its lists are copies made by fork
        // with the same ids, so the parent can compare them.
        if (child == 0) {
            JobListFile file(root.path());
            for (;;) {
                file.save(large);
                file.save(small);
            }
        }
        ::usleep(static_cast<useconds_t>(delayMicros(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waiting makes sure the child is gone before the list is read, and clears up its process
        // entry.
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        auto loaded = JobListFile(root.path()).load();
        ASSERT_FALSE(loaded.message) << "round " << round << ": " << *loaded.message;
        // Either complete list will do, as the kill may come before or after the switch to the new
        // file. A mixture or an empty list will not.
        ASSERT_TRUE(loaded.jobs == small || loaded.jobs == large) << "round " << round;
    }
    // Killed saves may leave temporaries behind; the load in each round, the last one included,
    // has to clear them.
    EXPECT_EQ(entries(root / "VekBackup"), std::vector<fs::path>{"jobs.json"});
}

}  // namespace
}  // namespace vek
