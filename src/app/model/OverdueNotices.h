// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <string>

#include "app/model/BackupModel.h"
#include "app/model/JobHistory.h"
#include "app/model/Notifier.h"

namespace vek {

// Tells the user, by one notification per job and day at most, that a job has gone too long without
// a backup. It looks when it starts and whenever the local day has changed, and notes the first
// sighting of every job it sees in the list.
class OverdueNotices : public QObject {
    Q_OBJECT

public:
    using Now = std::function<TimePoint()>;
    using DestinationPresent = std::function<bool(const BackupJob&)>;

    // All four must outlive this object.
    OverdueNotices(
        BackupModel& model, JobHistory& history, Notifier& notifier, DestinationPresent destinationPresent,
        Now now = [] { return Clock::now(); }, QObject* parent = nullptr);

    // Looks now, then every few minutes for a new day.
    void start();
    // Posts the notice for every overdue job not told about today. A job that is running, or due with
    // its destination present, is left to its run: its outcome tells more than a warning would.
    void check();
    // The local calendar day of `t`, as kept in the marks: "2026-12-16".
    static std::string dayOf(TimePoint t);

private:
    void noteJobsSeen();

    BackupModel& model_;
    JobHistory& history_;
    Notifier& notifier_;
    DestinationPresent destinationPresent_;
    Now now_;
    QTimer dayWatch_;
    std::string checkedDay_;
};

}  // namespace vek
