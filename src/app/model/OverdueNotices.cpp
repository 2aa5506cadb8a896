// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/model/OverdueNotices.h"

#include <QDateTime>

#include <memory>

#include "app/model/QtText.h"

namespace vek {

namespace {
// Often enough to notice a new day soon after it starts, also after the machine slept through it.
constexpr int kDayWatchMs = 5 * 60 * 1000;
}  // namespace

// Each look has two halves: check() collects the scheduled jobs not yet told about today and asks
// for their destinations, and decide() runs on the last answer, reads the job list again and sends
// the notices. checking_ spans the wait between them, so a second check() returns at once.
// decide() stores the day in checkedDay_, which the timer compares with the current one to start
// the next look. The day mark written to the history after a notice keeps that job quiet until the
// day changes.
OverdueNotices::OverdueNotices(BackupController& controller, JobHistory& history, Notifier& notifier, Now now,
                               QObject* parent)
    : QObject(parent), controller_(controller), history_(history), notifier_(notifier), now_(std::move(now)) {
    noteJobsSeen();
    connect(&controller_, &BackupController::jobsChanged, this, &OverdueNotices::noteJobsSeen);
    dayWatch_.setInterval(kDayWatchMs);
    connect(&dayWatch_, &QTimer::timeout, this, [this] {
        if (dayOf(now_()) != checkedDay_) check();
    });
}

// The date is taken in local time: 17:30 UTC on 16 December gives "2026-12-17" at UTC+7.
std::string OverdueNotices::dayOf(TimePoint t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).date().toString(Qt::ISODate).toStdString();
}

void OverdueNotices::start() {
    check();
    dayWatch_.start();
}

void OverdueNotices::noteJobsSeen() {
    const TimePoint now = now_();
    for (const BackupJob& job : controller_.jobs()) history_.noteSeen(job.id, now);
}

void OverdueNotices::check() {
    if (checking_) return;
    const std::string today = dayOf(now_());
    auto answers = std::make_shared<std::map<Uuid, bool>>();
    std::vector<BackupJob> asked;
    for (const BackupJob& job : controller_.jobs())
        if (job.schedule != Schedule::manual && history_.marks(job.id).overdueNotifiedDay != today) {
            answers->emplace(job.id, false);
            asked.push_back(job);
        }
    // With nobody to ask, decide() must still run to store the day, or the timer would start a
    // look at every tick.
    if (answers->empty()) {
        decide(*answers);
        return;
    }
    checking_ = true;
    // Counted in full before the first request, so decide() cannot run until each entry has its
    // answer.
    auto pending = std::make_shared<std::size_t>(answers->size());
    JobFolderLooks& folders = controller_.folderLooks();
    for (const BackupJob& job : asked)
        folders.checkDestination(job, this, [this, answers, pending, id = job.id](bool present) {
            (*answers)[id] = present;
            if (--*pending == 0) decide(*answers);
        });
}

void OverdueNotices::decide(const std::map<Uuid, bool>& present) {
    checking_ = false;
    const TimePoint now = now_();
    const std::string today = dayOf(now);
    checkedDay_ = today;
    noteJobsSeen();
    // The list as it is now; a destination changed while the answers came is looked at the next day.
    for (const BackupJob& job : controller_.jobs()) {
        if (job.schedule == Schedule::manual || controller_.runningID() == job.id) continue;
        if (history_.marks(job.id).overdueNotifiedDay == today) continue;
        const auto answer = present.find(job.id);
        // A job that was not asked about, such as one added during the wait, is skipped rather
        // than taken as absent.
        if (answer == present.end()) continue;
        if (answer->second && job.isDue(now)) continue;
        const auto late = history_.overdue(job, now, answer->second);
        if (!late) continue;
        notifier_.send(qL("Lâu rồi chưa sao lưu %@", job.name()), overdueText(*late), false, {job.id, true, {}});
        history_.setOverdueNotified(job.id, today);
    }
}

}  // namespace vek
