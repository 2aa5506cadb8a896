// SPDX-License-Identifier: GPL-3.0-or-later
// The rules of a finished run without threads or folders: which notice, with sound or not, what
// is recorded, and whether lastRun moves.
#include <gtest/gtest.h>

#include "app/model/QtText.h"
#include "app/model/RunOutcome.h"
#include "core/lang/Lang.h"
#include "support/ScopedLanguage.h"

namespace vek {
namespace {

using namespace std::chrono_literals;

// The ways a run can end, as far as the rules tell them apart. The two kinds with problems differ
// in what went wrong: one has an entry that failed and copied nothing, the other copied files but
// skipped its mirror step.
enum class Ended { copied, nothingNew, problemsNothingCopied, problems, error };
enum class Notice { none, done, failed };

// Builds the end of a run as either an error text without a report or a report without an error.
// The expectations below choose between the two by whether the report is there.
RunEnd ending(Ended ended) {
    RunEnd end;
    if (ended == Ended::error) {
        end.error = "Chưa thấy nơi lưu usb. Nếu là ổ ngoài, hãy cắm ổ vào.";
        return end;
    }
    BackupReport report;
    report.scanned = 3;
    if (ended == Ended::copied || ended == Ended::problems) {
        report.copied = 2;
        report.copiedBytes = 2048;
    }
    // A failed entry changes the notice's title and adds a second line to its body.
    if (ended == Ended::problemsNothingCopied) report.failed = {FailedItem{"bad.txt", ""}};
    // No entry failed here, so the notice keeps the plain title and has no second line, yet the
    // run still does not count as a success.
    if (ended == Ended::problems) report.mirrorSkip = MirrorSkip::unreadable();
    end.report = report;
    return end;
}

TEST(RunOutcome, NoticeSoundAndRecordFollowTheEndOfTheRun) {
    struct Case {
        const char* name;
        Ended ended;
        bool automatic;
        bool destinationPresent;
        Notice notice;
        bool lastRunMoves;
        bool success;
    };
    // A run started by hand always ends in a notice. An automatic one stays silent in two cases:
    // nothing new without problems, and an error while the destination is absent. Only the second
    // of these also leaves lastRun where it was.
    const Case cases[] = {
        {"manual, copied", Ended::copied, false, true, Notice::done, true, true},
        {"automatic, copied", Ended::copied, true, true, Notice::done, true, true},
        {"manual, nothing new", Ended::nothingNew, false, true, Notice::done, true, true},
        {"automatic, nothing new", Ended::nothingNew, true, true, Notice::none, true, true},
        {"automatic, nothing copied but a file failed", Ended::problemsNothingCopied, true, true, Notice::done, true,
         false},
        {"manual, problems", Ended::problems, false, true, Notice::done, true, false},
        {"automatic, problems", Ended::problems, true, true, Notice::done, true, false},
        {"manual, error, destination present", Ended::error, false, true, Notice::failed, true, false},
        {"automatic, error, destination present", Ended::error, true, true, Notice::failed, true, false},
        {"manual, error, destination absent", Ended::error, false, false, Notice::failed, true, false},
        {"automatic, error, destination absent", Ended::error, true, false, Notice::none, false, false},
        // A report says the destination was written: whether it is there now does not count.
        {"automatic, copied, destination gone since", Ended::copied, true, false, Notice::done, true, true},
    };
    // A fixed moment, so that a lastRun that moved can be compared exactly; the earlier run lies
    // 30 days before it and cannot be mistaken for it.
    const TimePoint finishedAt = TimePoint(std::chrono::seconds(1'750'000'000));
    // The same rules for a job that ran before and for one that never ran.
    for (const std::optional<TimePoint> before :
         {std::optional<TimePoint>(finishedAt - 30 * 24h), std::optional<TimePoint>()}) {
        BackupJob job;
        job.source = "/home/an/Ảnh";
        job.destination = "/media/usb";
        job.lastRun = before;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (before ? ", ran before" : ", never ran"));
            const RunEnd end = ending(c.ended);
            const RunOutcome outcome = runOutcome(job, end, c.automatic, c.destinationPresent, finishedAt);

            // Where the run does not count, the old value has to survive as it was: the earlier
            // time for a job that ran before, still nullopt for one that never ran.
            EXPECT_EQ(outcome.lastRun, c.lastRunMoves ? std::optional(finishedAt) : before);
            // Success and result are recorded even when lastRun stays: an automatic run without
            // its destination still leaves false and the error text.
            EXPECT_EQ(outcome.lastSuccess, c.success);
            EXPECT_EQ(outcome.lastResult, end.report ? end.report->summary() : end.error);
            // Comparing the whole notice covers the sound as well: false for each run that ended
            // with a report, even one with problems, and true only for an error.
            switch (c.notice) {
                case Notice::none: EXPECT_EQ(outcome.notice, std::nullopt); break;
                case Notice::done: {
                    // A run with failed entries names the first of them on a second line.
                    const QString body = qs(outcome.lastResult) +
                                         (end.report->failed.empty() ? QString() : QStringLiteral("\nLỗi: bad.txt"));
                    const QString title = end.report->failed.empty() ? qL("Đã sao lưu %@", "Ảnh")
                                                                     : qL("Đã sao lưu %@, nhưng có file lỗi", "Ảnh");
                    EXPECT_EQ(outcome.notice, (RunNotice{title, body, false}));
                    break;
                }
                case Notice::failed:
                    EXPECT_EQ(outcome.notice,
                              (RunNotice{qL("Chưa sao lưu được %@", "Ảnh"), qs(outcome.lastResult), true}));
                    break;
            }
        }
    }
}

// The count in the line is that of the other failures, one less than the total: three failures
// read "và 2 file khác", and a single failure has no count at all.
TEST(RunOutcome, TheSecondLineNamesTheFirstFailedEntryAndCountsTheRest) {
    struct Case {
        const char* name;
        std::size_t failures;
        bool english;
        QString line;
    };
    const Case cases[] = {
        {"one", 1, false, QStringLiteral("Lỗi: Re: thư.eml")},
        {"three", 3, false, QStringLiteral("Lỗi: Re: thư.eml và 2 file khác")},
        {"two, English", 2, true, QStringLiteral("Failed: Re: thư.eml and 1 more file")},
        {"four, English", 4, true, QStringLiteral("Failed: Re: thư.eml and 3 more files")},
    };
    BackupJob job;
    job.source = "/home/an/Thư";
    job.destination = "/media/usb";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedLanguage language;
        // The language is set before the outcome is built, since the text is put together there.
        // Two failures leave 1 other and take the "#one" form, "and 1 more file"; four leave 3 and
        // take the plain form, "and 3 more files".
        if (c.english)
            language.use("en", {{"Lỗi: %@", "Failed: %@"},
                                {"Lỗi: %@ %@", "Failed: %@ %@"},
                                {"và %d file khác", "and %d more files"},
                                {"và %d file khác#one", "and %d more file"}});
        RunEnd end;
        // The report has to exist even with no files counted, because an end without one is
        // treated as an error.
        end.report.emplace();
        // The name holds ": " as the reason does: the line still names the whole path.
        for (std::size_t i = 0; i < c.failures; ++i)
            end.report->addFailure(i == 0 ? "Re: thư.eml" : "khác " + std::to_string(i), "Lỗi đọc: I/O");
        // An automatic run that copied nothing would post no notice; the failures alone bring it
        // about, so the notice is checked before it is read.
        const RunOutcome outcome = runOutcome(job, end, true, true, TimePoint{});
        ASSERT_TRUE(outcome.notice);
        EXPECT_EQ(outcome.notice->title, qL("Đã sao lưu %@, nhưng có file lỗi", "Thư")) << "the title says so";
        EXPECT_FALSE(outcome.notice->sound) << "and so does the sound rule";
        // The run's summary stays the first line; the failed entry is named by its path only,
        // without the reason "Lỗi đọc: I/O".
        EXPECT_EQ(outcome.notice->body, qs(end.report->summary()) + QLatin1Char('\n') + c.line);
    }
}

}  // namespace
}  // namespace vek
