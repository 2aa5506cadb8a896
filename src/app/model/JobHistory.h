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
// no file. Main thread only.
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
    // Every run kept, oldest first, with all their entries (read from the file).
    std::vector<RunRecord> runs(const Uuid& job) const { return store_.runs(job); }
    bool hasRuns(const Uuid& job);
    // The job's runs and marks are gone.
    void forget(const Uuid& job);

    // Keeps `now` as the job's first sighting unless one is kept already.
    void noteSeen(const Uuid& job, TimePoint now);
    const RunHistory::Marks& marks(const Uuid& job);
    void setOverdueNotified(const Uuid& job, const std::string& day);

    // The stale-backup rule for the job as it stands.
    std::optional<Overdue> overdue(const BackupJob& job, TimePoint now, bool destinationPresent);

Q_SIGNALS:
    void changed(vek::Uuid job);

private:
    // The runs without their entries: enough for the rule and the cards.
    std::vector<RunRecord>& light(const Uuid& job);
    // Keeps `at` as the job's last backup unless a later one is kept already.
    void rememberBackup(const Uuid& job, TimePoint at);

    RunHistory store_;
    std::map<Uuid, std::vector<RunRecord>> light_;
    std::map<Uuid, RunHistory::Marks> marks_;
};

// "Đã %d ngày chưa sao lưu được", with the reason when one is known; in the language in effect.
QString overdueText(const Overdue& overdue);

}  // namespace vek
