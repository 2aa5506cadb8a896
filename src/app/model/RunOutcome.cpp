#include "app/model/RunOutcome.h"

#include "app/model/QtText.h"

namespace vek {

RunOutcome runOutcome(const BackupJob& job, const RunEnd& end, bool automatic, bool destinationPresent,
                      TimePoint finishedAt) {
    RunOutcome outcome;
    outcome.lastRun = finishedAt;
    if (end.report) {
        const BackupReport& report = *end.report;
        outcome.lastResult = report.summary();
        outcome.lastSuccess = !report.hasProblems();
        const bool nothingToTell = automatic && report.copied <= 0 && !report.hasProblems();
        if (!nothingToTell) outcome.notice = RunNotice{qL("Đã sao lưu %@", job.name()), qs(outcome.lastResult), false};
        return outcome;
    }
    outcome.lastResult = end.error;
    outcome.lastSuccess = false;
    if (automatic && !destinationPresent) {
        outcome.lastRun = job.lastRun;
        return outcome;
    }
    outcome.notice = RunNotice{qL("Chưa sao lưu được %@", job.name()), qs(outcome.lastResult), true};
    return outcome;
}

}  // namespace vek
