// SPDX-License-Identifier: GPL-3.0-or-later
// The developer tool end to end: a real process on real folders.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include "support/TempDir.h"

using namespace vek::test;
namespace fs = std::filesystem;

namespace {

struct Result {
    int status;
    std::string out;
};

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

Result tool(const std::string& args) {
    const char* path = std::getenv("VEK_TOOL");
    // Beside the test programs in the build tree when run by hand.
    fs::path fallback = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "vekbackup-engine";
    std::string command = quote(path ? path : fallback.string()) + " " + args + " 2>/dev/null";
    FILE* p = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    int status = ::pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace

TEST(EngineTool, RunsPrintsJsonAndFindsItsOwnMarkerAgain) {
    TempDir dir;
    writeFile(dir / "src" / "Docs" / "a.txt", "hello");
    setMtime(dir / "src" / "Docs" / "a.txt", 1'600'000'000);  // at rest, or the next run looks again
    fs::create_directories(dir / "dst");
    const std::string id = "6F1C2A3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B";
    const std::string args =
        quote((dir / "src" / "Docs").string()) + " " + quote((dir / "dst").string()) + " --job-id " + id;

    Result first = tool("run " + args);
    ASSERT_EQ(first.status, 0) << first.out;
    auto report = nlohmann::json::parse(first.out);
    EXPECT_EQ(report["copied"], 1);
    EXPECT_EQ(report["copiedBytes"], 5);
    EXPECT_TRUE(report["mirrorSkip"].is_null());
    EXPECT_EQ(report["summary"], "1 file mới hoặc đã đổi (5 byte)");
    EXPECT_EQ(report["drive"], nlohmann::json::parse(R"({"keepsModes":true,"keepsTimes":true,"cachesWrites":false})"));

    Result second = tool("run " + args);
    EXPECT_EQ(nlohmann::json::parse(second.out)["summary"], "Đã là bản mới nhất, kiểm tra 1 file");
    EXPECT_EQ(nlohmann::json::parse(second.out)["versions"]["heldFiles"], 0);

    // A change keeps the copy it replaces, and the report says so; a job without versions keeps none.
    writeFile(dir / "src" / "Docs" / "a.txt", "hello again");
    setMtime(dir / "src" / "Docs" / "a.txt", 1'600'000'100);
    auto versions = nlohmann::json::parse(tool("run " + args).out)["versions"];
    EXPECT_EQ(versions["kept"], 1);
    EXPECT_EQ(versions["keptBytes"], 5);
    EXPECT_EQ(versions["heldFiles"], 1);
    EXPECT_TRUE(versions["oldest"].is_string());
    writeFile(dir / "src" / "Docs" / "a.txt", "hello once more");
    setMtime(dir / "src" / "Docs" / "a.txt", 1'600'000'200);
    versions = nlohmann::json::parse(tool("run " + args + " --no-versions").out)["versions"];
    EXPECT_EQ(versions["kept"], 0);
    EXPECT_EQ(versions["heldFiles"], 1);
    writeFile(dir / "src" / "Docs" / "scratch.tmp", "left out");
    const auto leftOut = nlohmann::json::parse(tool("run " + args + " --leave-out '*.tmp'").out);
    EXPECT_EQ(leftOut["leftOut"], 1);
    EXPECT_EQ(leftOut["copied"], 0);
    EXPECT_EQ(tool("run " + args + " --leave-out").status, 2);

    // Another job (a fresh id) may not write into that copy folder.
    Result other = tool("run " + quote((dir / "src" / "Docs").string()) + " " + quote((dir / "dst").string()));
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(nlohmann::json::parse(other.out)["error"], "Nơi lưu này đang được dùng cho một việc sao lưu khác.");

    EXPECT_EQ(tool("run only-one-folder").status, 2);
    EXPECT_EQ(tool("run a b --job-id not-a-uuid").status, 2);
    EXPECT_EQ(tool("frobnicate").status, 2);
}

// An empty folder where the system mounts drives, with no drive mounted on it, is most likely a drive
// not plugged in: the tool, which cannot ask, copies nothing there unless told the folder is meant.
TEST(EngineTool, RefusesALeftoverDriveFolderUnlessTold) {
    TempDir dir;
    writeFile(dir / "src" / "Docs" / "a.txt", "hello");
    fs::path leftover;
    for (const char* root : {"/mnt", "/media"}) {
        std::error_code ec;
        if (!fs::is_directory(root, ec)) continue;
        const fs::path candidate = fs::path(root) / ("vektest-" + dir.path().filename().string());
        if (fs::create_directory(candidate, ec)) {
            leftover = candidate;
            break;
        }
    }
    if (leftover.empty()) GTEST_SKIP() << "no drive root to make a folder in (needs root)";
    struct Remove {
        fs::path path;
        ~Remove() { fs::remove_all(path); }
    } remove{leftover};
    const std::string args = quote((dir / "src" / "Docs").string()) + " " + quote(leftover.string());

    Result refused = tool("run " + args);
    EXPECT_EQ(refused.status, 1);
    const auto answer = nlohmann::json::parse(refused.out);
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with("Thư mục " + leftover.string() + " trống"))
        << refused.out;
    EXPECT_EQ(answer["unlessGiven"], "--new-copy-here");
    EXPECT_TRUE(fs::is_empty(leftover));

    Result told = tool("run " + args + " --new-copy-here");
    EXPECT_EQ(told.status, 0) << told.out;
    EXPECT_TRUE(fs::exists(leftover / "Docs" / "a.txt"));
}

// The benchmark at a tiny size, so that it keeps working; its figures are never looked at here.
TEST(EngineTool, BenchRunsEveryScenarioAtATinySize) {
    TempDir dir;
    Result bench = tool("bench --files 200 --runs 1 --large-bytes 1048576 --dir " + quote(dir.path().string()) +
                        " --memory-dir " + quote(dir.path().string()));
    ASSERT_EQ(bench.status, 0) << bench.out;
    for (const char* scenario :
         {"S1 initial copy", "S1 no-op re-run", "S1 no-op re-run, slow network drive", "S1 1 % changed",
          "S1 10 % changed, versions kept", "S2 initial copy", "S2 initial copy, throttled drive", "S3 mirror",
          "Syscalls", "Memory", "warm page cache"})
        EXPECT_NE(bench.out.find(scenario), std::string::npos) << scenario << " missing from:\n" << bench.out;
    // Everything it built is gone again.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The opt-in rows: the no-op re-run of a tree ten times the size, with our run's peak memory.
TEST(EngineTool, BenchBigTreeRowAtATinySize) {
    TempDir dir;
    Result bench = tool("bench --files 100 --runs 1 --large-bytes 65536 --million --dir " + quote(dir.path().string()) +
                        " --memory-dir " + quote(dir.path().string()));
    ASSERT_EQ(bench.status, 0) << bench.out;
    for (const char* row : {"1000 files no-op", "peak resident memory of our no-op run", "2 busy processes beside"})
        EXPECT_NE(bench.out.find(row), std::string::npos) << row << " missing from:\n" << bench.out;
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A copy's runs and a file's versions, and restores out of it, from the command line: into a folder
// or back to the source, as of a run, with the marker checked against --job-id.
TEST(EngineTool, RestoresAndListsACopysHistoryAsJson) {
    TempDir dir;
    const fs::path source = dir / "src" / "Docs";
    writeFile(source / "a.txt", "one");
    setMtime(source / "a.txt", 1'600'000'000);
    fs::create_directories(dir / "dst");
    fs::create_directories(dir / "out");
    const std::string id = "6F1C2A3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B";
    const std::string copy = quote((dir / "dst" / "Docs").string());
    ASSERT_EQ(tool("run " + quote(source.string()) + " " + quote((dir / "dst").string()) + " --job-id " + id).status,
              0);
    writeFile(source / "a.txt", "two!");
    setMtime(source / "a.txt", 1'600'000'100);
    ASSERT_EQ(tool("run " + quote(source.string()) + " " + quote((dir / "dst").string()) + " --job-id " + id).status,
              0);

    const auto runs = nlohmann::json::parse(tool("runs " + copy).out)["runs"];
    ASSERT_EQ(runs.size(), 1u);
    const std::string run = runs[0]["run"];
    EXPECT_TRUE(runs[0]["listsWhatItFound"].get<bool>());
    const auto versions = nlohmann::json::parse(tool("versions " + copy + " a.txt").out)["versions"];
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_TRUE(versions[0]["run"].is_null());
    EXPECT_EQ(versions[1]["run"], run);
    EXPECT_EQ(versions[1]["size"], 3);
    EXPECT_EQ(versions[1]["modified"], "2020-09-13T12:26:40.000000000Z");

    // As the run found it: the file it replaced, in its new state.
    Result into = tool("restore " + copy + " a.txt --into " + quote((dir / "out").string()) + " --as-of " + run);
    ASSERT_EQ(into.status, 0) << into.out;
    EXPECT_EQ(nlohmann::json::parse(into.out)["restored"], 1);
    EXPECT_EQ(readFile(dir / "out" / "a.txt"), "two!");

    // Back to its place: refused without the job's id, then the older state replaces what is there,
    // which goes to the Trash.
    const std::string old = "restore " + copy + " a.txt --to-place " + quote(source.string());
    Result refused = tool(old);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(
        nlohmann::json::parse(refused.out)["failed"][0].get<std::string>().find("không phải của việc sao lưu này"),
        std::string::npos);
    // The Trash, should anything go there, is the test's own.
    fs::create_directories(dir / "data");
    const char* oldDataHome = std::getenv("XDG_DATA_HOME");
    const std::string keptDataHome = oldDataHome ? oldDataHome : "";
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    Result placed = tool(old + " --job-id " + id);
    if (oldDataHome)
        ::setenv("XDG_DATA_HOME", keptDataHome.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    ASSERT_EQ(placed.status, 0) << placed.out;
    const std::string out = placed.out;
    EXPECT_EQ(readFile(source / "a.txt"), "two!") << "the current copy: nothing to do";
    EXPECT_EQ(nlohmann::json::parse(out)["unchanged"], 1);

    // A copy that is not there: the reason, and a failure.
    Result gone = tool("restore " + quote((dir / "nowhere").string()) + " --into " + quote((dir / "out").string()));
    EXPECT_EQ(gone.status, 1);
    EXPECT_FALSE(nlohmann::json::parse(gone.out)["failed"].empty());
    EXPECT_EQ(tool("restore " + copy).status, 2) << "neither --into nor --to-place";
}
