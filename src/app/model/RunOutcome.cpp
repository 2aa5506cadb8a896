// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/model/RunOutcome.h"

#include "app/model/QtText.h"

namespace vek {

QString firstFailedLine(const BackupReport& report) {
    if (report.failed.empty()) return {};
    const std::string& path = report.failed.front().path;
    // The first failure is named, so only the rest are counted: three failed entries give 2 here,
    // and a single one leaves out the "more" part.
    const auto more = static_cast<std::int64_t>(report.failed.size()) - 1;
    if (more == 0) return qL("Lỗi: %@", path);
    return qL("Lỗi: %@ %@", path, LN("và %d file khác", more));
}

RunOutcome runOutcome(const BackupJob& job, const RunEnd& end, bool automatic, bool destinationPresent,
                      TimePoint finishedAt) {
    RunOutcome outcome;
    outcome.lastRun = finishedAt;
    // A report takes precedence; the error text is read only without one.
    if (end.report) {
        const BackupReport& report = *end.report;
        outcome.lastResult = report.summary();
        outcome.lastSuccess = !report.hasProblems();
        // A run started by hand is announced even when it copied nothing, so whoever started it
        // gets an answer.
        const bool nothingToTell = automatic && report.copied <= 0 && !report.hasProblems();
        if (!nothingToTell) {
            QString body = qs(outcome.lastResult);
            if (!report.failed.empty()) body += QLatin1Char('\n') + firstFailedLine(report);
            // A copy with holes in it is no plain success: the title says so before the body is read.
            const QString title = report.failed.empty() ? qL("Đã sao lưu %@", job.name())
                                                        : qL("Đã sao lưu %@, nhưng có file lỗi", job.name());
            outcome.notice = RunNotice{title, body, false};
        }
        return outcome;
    }
    outcome.lastResult = end.error;
    outcome.lastSuccess = false;
    if (automatic && !destinationPresent) {
        // Only the time is put back: the error text and the failure flag set above still reach the
        // job. A manual run with the destination absent skips this branch and is announced.
        outcome.lastRun = job.lastRun;
        return outcome;
    }
    outcome.notice = RunNotice{qL("Chưa sao lưu được %@", job.name()), qs(outcome.lastResult), true};
    return outcome;
}

}  // namespace vek
