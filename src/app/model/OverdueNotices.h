// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "app/model/BackupController.h"
#include "app/model/JobHistory.h"
#include "app/model/Notifier.h"

namespace vek {

// Tells the user, by one notification per job and day at most, that a job has gone too long without
// a backup. It looks when it starts and whenever the local day has changed, and notes the first
// sighting of every job it sees in the list. Each look first asks afresh whether the jobs'
// destinations are present (through the controller's folder checks, away from this thread) and
// decides when the answers are in, a destination that does not answer in time counting as absent:
// at a start, nothing is known of the drives yet, and a notice left for a later look would never
// come to someone who quits every evening.
class OverdueNotices : public QObject {
    Q_OBJECT

public:
    using Now = std::function<TimePoint()>;

    // All three must outlive this object.
    OverdueNotices(
        BackupController& controller, JobHistory& history, Notifier& notifier, Now now = [] { return Clock::now(); },
        QObject* parent = nullptr);

    // Looks now, then every few minutes for a new day.
    void start();
    // Looks at the destinations, then posts the notice for every overdue job not told about today. A
    // job that is running, or due with its destination present, is left to its run: its outcome
    // tells more than a warning would. Nothing new starts while a look waits for its answers.
    void check();
    // A look is waiting for the destinations' answers.
    bool checking() const { return checking_; }
    // The local calendar day of `t`, as kept in the marks: "2026-12-16".
    static std::string dayOf(TimePoint t);

private:
    void noteJobsSeen();
    void decide(const std::map<Uuid, bool>& present);

    BackupController& controller_;
    JobHistory& history_;
    Notifier& notifier_;
    Now now_;
    QTimer dayWatch_;
    std::string checkedDay_;
    bool checking_ = false;
};

}  // namespace vek
