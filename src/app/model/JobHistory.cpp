// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/model/JobHistory.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>

#include "app/model/DateText.h"
#include "app/model/QtText.h"
#include "core/base/FormatBytes.h"
#include "core/lang/Lang.h"

namespace vek {

namespace {
RunRecord withoutEntries(RunRecord run) {
    if (run.report) {
        run.report->failed.clear();
        run.report->passedOver.clear();
        run.report->leftOutItems.clear();
    }
    return run;
}
}  // namespace

JobHistory::JobHistory(RunHistory store, QObject* parent) : QObject(parent), store_(std::move(store)) {}

std::vector<RunRecord>& JobHistory::light(const Uuid& job) {
    auto it = light_.find(job);
    if (it == light_.end()) {
        std::vector<RunRecord> runs;
        for (auto& run : store_.runs(job)) runs.push_back(withoutEntries(std::move(run)));
        it = light_.emplace(job, std::move(runs)).first;
    }
    return it->second;
}

void JobHistory::record(const Uuid& job, const RunRecord& run) {
    // A run that cannot be written is still shown until the program ends.
    if (const int written = store_.append(job, run); written != 0) {
        auto& unsaved = unsaved_[job];
        unsaved.push_back({run, -written});
        if (unsaved.size() > RunHistory::kMaxRuns) unsaved.erase(unsaved.begin());
    }
    auto& runs = light(job);
    runs.push_back(withoutEntries(run));
    // Before the oldest run goes: it may be the last backup (kept by a version without the mark).
    std::optional<TimePoint> newest;
    for (const RunRecord& kept : runs)
        if (kept.madeBackup() && (!newest || kept.finishedAt > *newest)) newest = kept.finishedAt;
    if (newest) rememberBackup(job, *newest);
    if (runs.size() > RunHistory::kMaxRuns) runs.erase(runs.begin());
    Q_EMIT changed(job);
}

void JobHistory::rememberBackup(const Uuid& job, TimePoint at) {
    const RunHistory::Marks& known = marks(job);
    if (known.lastBackup && *known.lastBackup >= at) return;
    RunHistory::Marks updated = known;
    updated.lastBackup = at;
    marks_[job] = updated;
    (void)store_.saveMarks(job, updated);
}

void JobHistory::recordRun(const BackupJob& job, bool automatic, const RunEnd& end, const RunOutcome& outcome,
                           TimePoint finishedAt) {
    // The job as the run found it: its lastRun, which the run's outcome replaces, may be the last
    // backup of a list older than the history.
    if (const auto listed = listedBackup(job)) rememberBackup(job.id, *listed);
    if (end.report)
        record(job.id, runRecord(finishedAt, automatic, job.mirrorDeletions, *end.report, outcome.lastResult,
                                 outcome.lastSuccess));
    else
        record(job.id, runRecord(finishedAt, automatic, outcome.lastResult));
}

std::vector<RunRecord> JobHistory::runs(const Uuid& job) const {
    std::vector<RunRecord> runs = store_.runs(job);
    const auto unsaved = unsaved_.find(job);
    if (unsaved == unsaved_.end()) return runs;
    const std::size_t written = runs.size();
    for (const Unsaved& kept : unsaved->second) {
        // A write that failed only at its sync may have left the line in the file after all.
        bool inFile = false;
        for (std::size_t i = 0; i < written && !inFile; ++i) inFile = runs[i] == kept.run;
        if (!inFile) runs.push_back(kept.run);
    }
    // Written and unwritten runs alternate when the folder fails now and then.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const RunRecord& a, const RunRecord& b) { return a.finishedAt < b.finishedAt; });
    if (runs.size() > RunHistory::kMaxRuns)
        runs.erase(runs.begin(), runs.end() - static_cast<std::ptrdiff_t>(RunHistory::kMaxRuns));
    return runs;
}

int JobHistory::saveError(const Uuid& job, const RunRecord& run) const {
    const auto unsaved = unsaved_.find(job);
    if (unsaved == unsaved_.end()) return 0;
    for (const Unsaved& kept : unsaved->second)
        if (kept.run == run) return kept.error;
    return 0;
}

bool JobHistory::hasRuns(const Uuid& job) { return !light(job).empty(); }

void JobHistory::forget(const Uuid& job) {
    store_.remove(job);
    light_.erase(job);
    marks_.erase(job);
    unsaved_.erase(job);
    Q_EMIT changed(job);
    Q_EMIT forgotten(job);
}

const RunHistory::Marks& JobHistory::marks(const Uuid& job) {
    auto it = marks_.find(job);
    if (it == marks_.end()) it = marks_.emplace(job, store_.marks(job)).first;
    return it->second;
}

void JobHistory::noteSeen(const Uuid& job, TimePoint now) {
    if (marks(job).firstSeen) return;
    marks_[job].firstSeen = now;
    (void)store_.saveMarks(job, marks_[job]);
}

void JobHistory::setOverdueNotified(const Uuid& job, const std::string& day) {
    RunHistory::Marks updated = marks(job);
    updated.overdueNotifiedDay = day;
    marks_[job] = updated;
    (void)store_.saveMarks(job, updated);
}

std::optional<Overdue> JobHistory::overdue(const BackupJob& job, TimePoint now, bool destinationPresent) {
    if (job.schedule == Schedule::manual) return std::nullopt;
    const RunHistory::Marks& known = marks(job.id);
    return vek::overdue(overdueFacts(job, light(job.id), known.firstSeen, destinationPresent, known.lastBackup), now);
}

std::optional<VersionsReport> JobHistory::latestVersions(const Uuid& job) {
    const auto& runs = light(job);
    // A run stopped by an error has no report, and says nothing of what the drive holds.
    const auto latest = std::find_if(runs.rbegin(), runs.rend(), [](const RunRecord& run) { return run.madeBackup(); });
    if (latest == runs.rend()) return std::nullopt;
    return latest->report->versions;
}

std::optional<std::string> JobHistory::lastResultNow(const BackupJob& job) {
    if (!job.lastRun) return std::nullopt;
    const auto& runs = light(job.id);
    const auto latest = std::find_if(runs.rbegin(), runs.rend(), [](const RunRecord& run) { return !run.isRestore(); });
    // The job's result is that of its latest run only when the run moved the job's last run (one
    // that found no drive leaves the job as it was); the times agree to the list file's precision.
    if (latest == runs.rend() || !latest->report) return std::nullopt;
    if (std::chrono::abs(latest->finishedAt - *job.lastRun) > std::chrono::seconds(1)) return std::nullopt;
    return resultLine(*latest->report);
}

std::optional<std::int64_t> JobHistory::lastScanned(const Uuid& job) {
    const auto& runs = light(job);
    const auto latest = std::find_if(
        runs.rbegin(), runs.rend(), [](const RunRecord& run) { return !run.isRestore() && run.success && run.report; });
    if (latest == runs.rend()) return std::nullopt;
    return latest->report->scanned;
}

std::optional<std::pair<std::int64_t, std::int64_t>> JobHistory::latestTopLeftOut(const Uuid& job) {
    const auto& runs = light(job);
    const auto latest = std::find_if(runs.rbegin(), runs.rend(), [](const RunRecord& run) { return run.madeBackup(); });
    if (latest == runs.rend()) return std::nullopt;
    return std::pair{latest->report->topLeftOut, latest->report->topEntries};
}

QString topLeftOutText(std::int64_t leftOut, std::int64_t entries) {
    // Most lists leave out a cache or two of a dozen items; more than this share of the top is
    // more likely a pattern that takes what it was not meant to.
    constexpr std::int64_t kNotablePercent = 50;
    if (entries <= 0 || leftOut * 100 <= entries * kNotablePercent) return {};
    return qL("Lần sao lưu gần nhất bỏ qua %d trên %d mục ở cấp trên cùng của thư mục gốc", leftOut, entries);
}

QString heldVersionsText(const VersionsReport& versions) {
    if (!versions.oldest || versions.heldBytes <= 0) return {};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(versions.oldest->time_since_epoch()).count();
    // The day of that run as the user's clock had it.
    const QString day = dayText(QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().date());
    return qL("Phiên bản cũ: %@, từ %@", formatBytes(versions.heldBytes), day.toStdString());
}

QString overdueText(const Overdue& overdue) {
    const std::string line = LN("Đã %d ngày chưa sao lưu được", overdue.days);
    switch (overdue.reason) {
        case Overdue::Reason::driveNotSeen: return qL("%@: %@", line, L("chưa thấy ổ chứa nơi lưu"));
        case Overdue::Reason::lastRunFailed: return qL("%@: %@", line, L("lần chạy gần nhất bị lỗi"));
        case Overdue::Reason::unknown: break;
    }
    return qs(line);
}

}  // namespace vek
