// SPDX-License-Identifier: GPL-3.0-or-later
// The run history on a real folder: what a line keeps, the bounds on runs and entries, damaged
// lines, a write cut short, a removed job, and the marks kept beside the runs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "core/store/RunHistory.h"
#include "support/FaultyFileSystem.h"
#include "support/TempDir.h"

namespace vek {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::readFile;
using test::TempDir;
using test::writeFile;

const TimePoint kStart = TimePoint(std::chrono::seconds(1'760'000'000));

RunRecord reportRun(int index, std::size_t failures = 1) {
    BackupReport report;
    report.scanned = 10 + index;
    report.copied = index;
    report.copiedBytes = 1000 * index;
    report.mirrorSkip = MirrorSkip::tooMany(150);
    report.keptNotTrashed = index;
    report.keptNoTrash = index / 2;
    for (std::size_t i = 0; i < failures; ++i)
        report.addFailure("thư mục/a: b " + std::to_string(i), "Permission denied");
    report.addPassedOver("liên kết", PassedOver::Kind::symbolicLink);
    report.addPassedOver("pipe", PassedOver::Kind::fifo);
    return runRecord(kStart + std::chrono::hours(index), index % 2 == 0, true, report,
                     "kết quả " + std::to_string(index), false);
}

TEST(RunHistory, KeepsEachRunAsWritten) {
    TempDir dir;
    RunHistory history(dir / "state" / "history");
    const Uuid job = Uuid::random();
    EXPECT_TRUE(history.runs(job).empty());

    RunRecord first = reportRun(1);
    // A name that is not UTF-8 survives byte for byte; the path and the reason stay apart though the
    // name holds ": ".
    first.report->failed.push_back({std::string("b\xff\xfe: x"), "Input/output error"});
    const RunRecord second = runRecord(kStart + 2h, true, "Chưa thấy nơi lưu usb. Nếu là ổ ngoài, hãy cắm ổ vào.");
    ASSERT_EQ(history.append(job, first), 0);
    ASSERT_EQ(history.append(job, second), 0);

    const auto runs = RunHistory(dir / "state" / "history").runs(job);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], first);
    EXPECT_EQ(runs[1], second);
    EXPECT_EQ(runs[0].report->failed[0], (FailedItem{"thư mục/a: b 0", "Permission denied"}));
    EXPECT_TRUE(runs[0].madeBackup());
    EXPECT_FALSE(runs[1].madeBackup());
    EXPECT_EQ(history.runsPath(job), dir / "state" / "history" / (job.toString() + ".jsonl"));

    struct stat st;
    ASSERT_EQ(::stat(history.runsPath(job).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the history names the user's files: for the user alone";
    ASSERT_EQ(::stat(history.folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(RunHistory, KeepsTheLastFiftyRunsAndAThousandEntriesOfEach) {
    TempDir dir;
    RunHistory history(dir / "history");
    const Uuid job = Uuid::random();
    const Uuid other = Uuid::random();
    ASSERT_EQ(history.append(other, reportRun(0)), 0);
    for (int i = 1; i <= 53; ++i) ASSERT_EQ(history.append(job, reportRun(i, i == 53 ? 1005 : 1)), 0);

    const auto runs = history.runs(job);
    ASSERT_EQ(runs.size(), RunHistory::kMaxRuns);
    EXPECT_EQ(runs.front().report->copied, 4) << "the oldest three went";
    EXPECT_EQ(runs.back().report->copied, 53);
    EXPECT_EQ(runs.back().report->failed.size(), RunRecord::kMaxListed);
    EXPECT_EQ(runs.back().report->failedCount, 1005) << "the count of all failed entries stays";
    EXPECT_EQ(runs.back().report->failed.back().path, "thư mục/a: b 999");
    EXPECT_EQ(history.runs(other).size(), 1u) << "another job's history is its own";

    // No temporary file of the rewrites is left.
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(history.folder())) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2u);
}

TEST(RunHistory, PassesOverDamagedLines) {
    TempDir dir;
    RunHistory history(dir / "history");
    const Uuid job = Uuid::random();
    ASSERT_EQ(history.append(job, reportRun(1)), 0);
    // A line of something else, a record with a wrong type, and a write cut short without its line break.
    std::string bytes = readFile(history.runsPath(job));
    bytes += "not json\n{\"time\":\"yesterday\",\"automatic\":true,\"success\":true,\"result\":\"x\"}\n";
    std::string fraction = encodeRunRecord(reportRun(2));
    const std::string scanned = "\"scanned\":12";
    fraction.replace(fraction.find(scanned), scanned.size(), "\"scanned\":1e300");  // no count of ours
    bytes += fraction + "\n";
    bytes += encodeRunRecord(reportRun(2)).substr(0, 40);
    writeFile(history.runsPath(job), bytes);
    ASSERT_EQ(history.append(job, reportRun(3)), 0);

    const auto runs = history.runs(job);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], reportRun(1));
    EXPECT_EQ(runs[1], reportRun(3)) << "the line after a cut-short one starts on its own line";
}

// What a run did with the older versions of the copies, and an entry passed over for the versions
// folder's name, come back from the file as written; a line without them (one written before they
// were kept, or by a run that had none) reads, and is written again, as it always was.
TEST(RunHistory, KeepsTheOlderVersionsOfARunAndReadsLinesWithoutThem) {
    TempDir dir;
    RunHistory history(dir / "history");
    const Uuid job = Uuid::random();
    BackupReport report;
    report.copied = 2;
    report.removed = 3;
    report.addPassedOver(".vekbackup-versions", PassedOver::Kind::reservedName);
    report.versions = {4, 4096, 2, 1'000'000'000'000, 3, 5'000'000'000, 17, kStart - 24h * 30};
    report.leftOut = 12;
    const RunRecord kept = runRecord(kStart, true, true, report, "xong", true);
    ASSERT_EQ(history.append(job, kept), 0);
    const auto runs = history.runs(job);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], kept);
    EXPECT_EQ(runs[0].report->passedOver[0].kind, PassedOver::Kind::reservedName);
    EXPECT_EQ(runs[0].report->versions.oldest, kStart - 24h * 30);
    EXPECT_EQ(runs[0].report->leftOut, 12);

    const std::string before =
        R"({"time":787000000.0,"automatic":false,"success":true,"result":"x","report":{"scanned":3,"copied":1,)"
        R"("copiedBytes":10,"mirror":{"on":false,"removed":0,"kept":0},"failedCount":0,"failed":[],)"
        R"("passedOverCount":1,"passedOver":[{"path":"p","kind":"fifo"}])";
    struct Case {
        const char* name;
        std::string versions;                // the key as the line holds it, after the passed-over entries
        std::optional<VersionsReport> read;  // none: the line is passed over
    };
    const Case cases[] = {
        {"none", "", VersionsReport{}},
        {"only what the drive holds", R"(,"versions":{"heldBytes":1200000000,"heldFiles":9,"oldest":786000000})",
         VersionsReport{0, 0, 0, 0, 0, 1'200'000'000, 9, fromSecondsSinceReference(786000000)}},
        {"only what the run removed", R"(,"versions":{"removedRuns":1,"removedBytes":70})",
         VersionsReport{0, 0, 1, 70, 0, 0, 0, std::nullopt}},
        {"an oldest time of null", R"(,"versions":{"kept":1,"oldest":null})", VersionsReport{1, 0, 0, 0, 0, 0, 0, {}}},
        {"a count with a fraction", R"(,"versions":{"kept":1.5})", std::nullopt},
        {"a count as text", R"(,"versions":{"heldBytes":"12"})", std::nullopt},
        {"an oldest time as text", R"(,"versions":{"oldest":"today"})", std::nullopt},
        {"an oldest time past the clock's years", R"(,"versions":{"oldest":1e300})", std::nullopt},
        {"not an object", R"(,"versions":[1])", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = before + c.versions + "}}";
        const auto record = decodeRunRecord(line);
        ASSERT_EQ(record.has_value(), c.read.has_value());
        if (!record) continue;
        ASSERT_TRUE(record->report);
        EXPECT_EQ(record->report->versions, *c.read);
        EXPECT_EQ(record->report->passedOver[0].kind, PassedOver::Kind::fifo);
        EXPECT_EQ(decodeRunRecord(encodeRunRecord(*record)), record);
        if (c.versions.empty()) {
            EXPECT_EQ(encodeRunRecord(*record), line) << "a run without versions writes the line of before";
        }
    }
}

// A restore is a line of its own kind, beside the runs; a line without a kind is a run, as every
// line written before restores were recorded.
TEST(RunHistory, ARestoreIsKeptAsSuchAndLinesWithoutAKindAreRuns) {
    TempDir dir;
    RunHistory history(dir / "history");
    const Uuid job = Uuid::random();
    const RunRecord restore = restoreRecord(kStart, "Đã khôi phục 1 file", true);
    ASSERT_EQ(history.append(job, reportRun(1)), 0);
    ASSERT_EQ(history.append(job, restore), 0);
    const auto runs = history.runs(job);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_FALSE(runs[0].isRestore());
    EXPECT_TRUE(runs[0].madeBackup());
    EXPECT_EQ(runs[1], restore);
    EXPECT_TRUE(runs[1].isRestore());
    EXPECT_FALSE(runs[1].madeBackup()) << "getting files back is no backup";
    // The passed-over entries have kinds of their own ("link", "fifo"); a run's line has none of its own.
    EXPECT_EQ(encodeRunRecord(reportRun(1)).find("\"kind\":\"r"), std::string::npos) << "a run's line is as before";
    EXPECT_NE(encodeRunRecord(restore).find("\"kind\":\"restore\""), std::string::npos);

    const std::string line = R"({"time":787000000.0,"automatic":false,"success":true,"result":"x")";
    struct Case {
        const char* name;
        std::string kind;
        std::optional<std::optional<RunRecord::Kind>> read;  // none: the line is passed over
    };
    const Case cases[] = {
        {"no kind", "", std::optional<RunRecord::Kind>()},
        {"a run", R"(,"kind":"run")", RunRecord::Kind::run},
        {"a restore", R"(,"kind":"restore")", RunRecord::Kind::restore},
        {"an unknown kind", R"(,"kind":"sync")", std::nullopt},
        {"a kind that is no text", R"(,"kind":1)", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto record = decodeRunRecord(line + c.kind + "}");
        ASSERT_EQ(record.has_value(), c.read.has_value());
        if (record) {
            EXPECT_EQ(record->kind, *c.read);
        }
    }
}

TEST(RunHistory, RemovingAJobRemovesItsRunsAndMarks) {
    TempDir dir;
    RunHistory history(dir / "history");
    const Uuid job = Uuid::random();
    const Uuid kept = Uuid::random();
    ASSERT_EQ(history.append(job, reportRun(1)), 0);
    ASSERT_TRUE(history.saveMarks(job, {kStart, "2026-12-16", kStart}));
    ASSERT_EQ(history.append(kept, reportRun(1)), 0);

    history.remove(job);
    EXPECT_FALSE(fs::exists(history.runsPath(job)));
    EXPECT_FALSE(fs::exists(history.marksPath(job)));
    EXPECT_TRUE(history.runs(job).empty());
    EXPECT_EQ(history.marks(job), RunHistory::Marks{});
    EXPECT_EQ(history.runs(kept).size(), 1u);
    history.remove(Uuid::random());  // nothing there: nothing happens
}

TEST(RunHistory, MarksSurviveAndADamagedMarksFileReadsAsNone) {
    TempDir dir;
    const Uuid job = Uuid::random();
    {
        RunHistory history(dir / "history");
        EXPECT_EQ(history.marks(job), RunHistory::Marks{});
        ASSERT_TRUE(history.saveMarks(job, {kStart + 500ms, "2026-12-16", kStart - 1h}));
    }
    RunHistory history(dir / "history");
    const auto marks = history.marks(job);
    ASSERT_TRUE(marks.firstSeen);
    EXPECT_LT(std::chrono::abs(*marks.firstSeen - (kStart + 500ms)), 1ms);
    EXPECT_EQ(marks.overdueNotifiedDay, "2026-12-16");
    ASSERT_TRUE(marks.lastBackup);
    EXPECT_LT(std::chrono::abs(*marks.lastBackup - (kStart - 1h)), 1ms);

    // Marks written before the last backup was kept in them read as they did.
    writeFile(history.marksPath(job), "{\"firstSeen\":10.5,\"overdueNotified\":\"2026-12-16\"}");
    EXPECT_EQ(history.marks(job), (RunHistory::Marks{fromSecondsSinceReference(10.5), "2026-12-16", std::nullopt}));

    // One damaged value is passed over; the others still count.
    writeFile(history.marksPath(job), "{\"firstSeen\":\"10\",\"overdueNotified\":\"2026-12-16\",\"lastBackup\":null}");
    EXPECT_EQ(history.marks(job), (RunHistory::Marks{std::nullopt, "2026-12-16", std::nullopt}));

    for (const char* damaged : {"{\"firstSeen\":", "[10.5]", "1e999999"}) {
        writeFile(history.marksPath(job), damaged);
        EXPECT_EQ(history.marks(job), RunHistory::Marks{}) << damaged;
    }
}

// Every write goes through the file system the history is given: a failure there is the answer.
TEST(RunHistory, AppendAnswersWhyARunCouldNotBeWritten) {
    using Op = test::FaultyFileSystem::Op;
    const Uuid job = Uuid::random();
    const std::string file = job.toString() + ".jsonl";
    struct Case {
        const char* name;
        std::size_t runsBefore;
        std::function<void(test::FaultyFileSystem&)> arrange;
        int error;
    };
    const Case cases[] = {
        {"the folder cannot be made", 0, [](auto& f) { f.fail(Op::makeDirectory, "history", EACCES); }, EACCES},
        {"the line cannot be added", 1, [&](auto& f) { f.fail(Op::appendFile, file, EIO); }, EIO},
        {"the oldest run cannot be dropped", RunHistory::kMaxRuns,
         [&](auto& f) { f.fail(Op::writeFile, file, ENOSPC); }, ENOSPC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (std::size_t i = 0; i < c.runsBefore; ++i)
            ASSERT_EQ(RunHistory(dir / "history").append(job, reportRun(static_cast<int>(i))), 0);
        test::FaultyFileSystem faulty;
        c.arrange(faulty);
        EXPECT_EQ(RunHistory(dir / "history", faulty).append(job, reportRun(99)), -c.error);
        const auto runs = RunHistory(dir / "history").runs(job);
        EXPECT_EQ(runs.size(), c.runsBefore) << "the runs before are kept whole";
        if (!runs.empty()) {
            EXPECT_EQ(runs.front(), reportRun(0));
        }
    }
}

TEST(RunHistory, ALeftoverTemporaryFileIsRemovedAtStart) {
    TempDir dir;
    writeFile(dir / "history" / ".vekbackup-tmp-0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9", "half a rewrite");
    RunHistory history(dir / "history");
    EXPECT_TRUE(fs::is_empty(dir / "history"));
}

TEST(RunHistory, DefaultFolderFollowsTheStateHome) {
    const char* saved = std::getenv("XDG_STATE_HOME");
    const std::string before = saved ? saved : "";
    ::setenv("XDG_STATE_HOME", "/srv/state", 1);
    EXPECT_EQ(RunHistory::defaultFolder(), fs::path("/srv/state/VekBackup/history"));
    ::setenv("XDG_STATE_HOME", "relative/state", 1);  // not absolute: ignored, as the base directories say
    EXPECT_EQ(RunHistory::defaultFolder().filename(), "history");
    EXPECT_TRUE(RunHistory::defaultFolder().string().ends_with("/.local/state/VekBackup/history"));
    if (saved)
        ::setenv("XDG_STATE_HOME", before.c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
}

// The entries a run left out come back with their patterns, a name that is not UTF-8 byte for byte;
// a line without them reads as it always did.
TEST(RunHistory, KeepsWhatARunLeftOutWithItsPatterns) {
    TempDir dir;
    RunHistory history(dir / "history");
    const Uuid job = Uuid::random();
    BackupReport report;
    report.leftOut = 3;
    report.leftOutItems = {{".cache", "/.cache/"}, {"Thumbs", ""}, {"caf\xe9.iso", "*.iso"}};
    report.topEntries = 9;
    report.topLeftOut = 2;
    const RunRecord kept = runRecord(kStart, false, false, report, "xong", true);
    ASSERT_EQ(history.append(job, kept), 0);
    const auto runs = history.runs(job);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], kept);
    EXPECT_EQ(runs[0].report->leftOutItems, report.leftOutItems);
    EXPECT_EQ(runs[0].report->topLeftOut, 2);

    const std::string before =
        R"({"time":787000000.0,"automatic":false,"success":true,"result":"x","report":{"scanned":3,"copied":1,)"
        R"("copiedBytes":10,"mirror":{"on":false,"removed":0,"kept":0},"failedCount":0,"failed":[],)"
        R"("passedOverCount":0,"passedOver":[],"leftOut":1)";
    struct Case {
        const char* name;
        std::string added;
        bool reads;
    };
    const Case cases[] = {
        {"none", "", true},
        {"one with its pattern", R"(,"leftOutItems":[{"path":"a.iso","pattern":"*.iso"}])", true},
        {"a cache's, without one", R"(,"leftOutItems":[{"path":"Thumbs"}])", true},
        {"not a list", R"(,"leftOutItems":{"path":"a"})", false},
        {"a pattern that is no text", R"(,"leftOutItems":[{"path":"a","pattern":3}])", false},
        {"more left out at the top than there was", R"(,"topEntries":1,"topLeftOut":2)", false},
        {"a negative count left out at the top", R"(,"topEntries":9,"topLeftOut":-1)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = before + c.added + "}}";
        const auto record = decodeRunRecord(line);
        ASSERT_EQ(record.has_value(), c.reads);
        if (!record) continue;
        EXPECT_EQ(encodeRunRecord(*record), line);
    }
    // The top's size means something only beside a share of it left out: without one it is not kept.
    const auto noShare = decodeRunRecord(before + R"(,"topEntries":4,"topLeftOut":0}})");
    ASSERT_TRUE(noShare);
    EXPECT_EQ(encodeRunRecord(*noShare), before + "}}");
}

}  // namespace
}  // namespace vek
