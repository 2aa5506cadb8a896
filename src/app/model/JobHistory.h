// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include <map>
#include <optional>
#include <vector>

#include "app/model/RunOutcome.h"
#include "core/store/Overdue.h"
#include "core/store/RunHistory.h"

namespace vek {

// The run history as the window and the controller see it: the file store, with what the cards ask
// at every redraw (is there any history, is the job overdue) kept in memory so that a redraw reads
// no file. A run the file cannot take (a history folder that cannot be written) is kept in memory
// whole, with the reason, so that its failed files can still be looked at. Main thread only.
class JobHistory : public QObject {
    Q_OBJECT

public:
    explicit JobHistory(RunHistory store, QObject* parent = nullptr);

    // Adds a finished run of the job. The newest run that made a backup is kept in the marks too,
    // so that it still counts once it has left the runs kept.
    void record(const Uuid& job, const RunRecord& run);
    // Adds the run of `job` (the copy it ran with, before its outcome) that ended at `finishedAt` as
    // `end`, recorded in the job as `outcome`.
    void recordRun(const BackupJob& job, bool automatic, const RunEnd& end, const RunOutcome& outcome,
                   TimePoint finishedAt);
    // Every run kept, oldest first, with all their entries: those of the file, and those it could
    // not take.
    std::vector<RunRecord> runs(const Uuid& job) const;
    // Why the file could not take this run of the job (an errno); 0 when it did.
    int saveError(const Uuid& job, const RunRecord& run) const;
    // Where the runs are written.
    const std::filesystem::path& folder() const { return store_.folder(); }
    bool hasRuns(const Uuid& job);
    // The job's runs and marks are gone.
    void forget(const Uuid& job);

    // Keeps `now` as the job's first sighting unless one is kept already.
    void noteSeen(const Uuid& job, TimePoint now);
    const RunHistory::Marks& marks(const Uuid& job);
    void setOverdueNotified(const Uuid& job, const std::string& day);

    // The stale-backup rule for the job as it stands.
    std::optional<Overdue> overdue(const BackupJob& job, TimePoint now, bool destinationPresent);

    // What the job's latest run that made a backup found of the older versions of the copies; none
    // before any such run.
    std::optional<VersionsReport> latestVersions(const Uuid& job);
    // The job's last result in the language in effect: written again from the counts of the run
    // that gave it, when the history holds that run and it made a backup; none otherwise (an error
    // keeps the words it was told in).
    std::optional<std::string> lastResultNow(const BackupJob& job);
    // The files the job's latest successful run looked at; none before one.
    std::optional<std::int64_t> lastScanned(const Uuid& job);
    // The entries the job's latest backup left out of the source's top, and all it had there.
    std::optional<std::pair<std::int64_t, std::int64_t>> latestTopLeftOut(const Uuid& job);

Q_SIGNALS:
    void changed(vek::Uuid job);
    // After forget(): the job is gone, and whatever shows its history has nothing left to show.
    void forgotten(vek::Uuid job);

private:
    // The runs without their entries: enough for the rule and the cards.
    std::vector<RunRecord>& light(const Uuid& job);
    // Keeps `at` as the job's last backup unless a later one is kept already.
    void rememberBackup(const Uuid& job, TimePoint at);

    // A run the file could not take: kept, with all its entries, until the program ends.
    struct Unsaved {
        RunRecord run;
        int error;  // errno
    };

    RunHistory store_;
    std::map<Uuid, std::vector<RunRecord>> light_;
    std::map<Uuid, std::vector<Unsaved>> unsaved_;  // oldest first
    std::map<Uuid, RunHistory::Marks> marks_;
};

// "Đã %d ngày chưa sao lưu được", with the reason when one is known; in the language in effect.
QString overdueText(const Overdue& overdue);

// "Phiên bản cũ: 1,2 GB, từ 12/11/2026": how much the older versions take and the day of the oldest,
// in the language in effect and its way of writing numbers and dates; empty when none are held.
QString heldVersionsText(const VersionsReport& versions);

// What the card says when a run left out more than half of the source's top entries, in the
// language in effect; empty otherwise.
QString topLeftOutText(std::int64_t leftOut, std::int64_t entries);

}  // namespace vek
