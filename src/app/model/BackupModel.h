// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/model/FolderChecks.h"
#include "app/model/JobHistory.h"
#include "app/model/Notifier.h"
#include "app/model/ProgressCoalescer.h"
#include "app/model/RunOutcome.h"
#include "app/model/SleepGuard.h"
#include "core/engine/BackupEngine.h"
#include "core/engine/Records.h"
#include "core/store/JobListFile.h"

Q_DECLARE_METATYPE(vek::Uuid)

namespace vek {

// The one controller of the job list: holds the jobs and the state of the run in progress, keeps
// jobs.json in step with the list, runs one job at a time on a worker thread and starts due runs.
// Everything here is called and emits on the thread that owns the object (the main thread); the
// engine, and every look at the disk (through folderChecks()), run elsewhere.
class BackupModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool running READ isRunning NOTIFY runningIDChanged)
    Q_PROPERTY(QString runningInfo READ runningInfo NOTIFY runningInfoChanged)
    Q_PROPERTY(QString message READ messageText NOTIFY messageChanged)
    Q_PROPERTY(bool hasMessage READ hasMessage NOTIFY messageChanged)

public:
    // Shows a folder chooser with an explanatory line and a confirm-button text; blocks until the
    // user answers. None when the user cancels.
    using FolderPicker =
        std::function<std::optional<std::filesystem::path>(const QString& title, const QString& prompt)>;
    using Now = std::function<TimePoint()>;
    // Runs first on each worker thread, before the engine: the shell lowers the thread's priority
    // there, so that a long copy leaves the desktop responsive.
    using PrepareWorker = std::function<void()>;

    // Loads the list from `store` at once. `engine` runs and checks the jobs (tests hand in one over
    // a file system with faults); `notifier` and `pickFolder` must outlive nothing but this object.
    // `sleepGuard`, when given, is held while a run is in progress and must outlive this object.
    BackupModel(
        JobListFile store, BackupEngine engine, Notifier& notifier, FolderPicker pickFolder,
        Now now = [] { return Clock::now(); }, PrepareWorker prepareWorker = {}, SleepGuard* sleepGuard = nullptr,
        QObject* parent = nullptr);
    // Asks a run in progress to stop and waits for its worker thread.
    ~BackupModel() override;

    const std::vector<BackupJob>& jobs() const { return jobs_; }
    // The first job with this id, or null.
    const BackupJob* job(const Uuid& id) const;
    std::optional<Uuid> runningID() const { return runningID_; }
    bool isRunning() const { return runningID_.has_value(); }
    const QString& runningInfo() const { return runningInfo_; }
    const std::optional<QString>& message() const { return message_; }
    QString messageText() const { return message_.value_or(QString()); }
    bool hasMessage() const { return message_.has_value(); }

    // Applies `edit` to the job with this id and saves; nothing at all when no job has the id.
    void mutate(const Uuid& id, const std::function<void(BackupJob&)>& edit);
    // Starts a run of this job on the worker thread and returns at once. Dropped when a run is in
    // progress or no job has the id. Automatic runs stay quiet about what the user need not know.
    void run(const Uuid& id, bool automatic = false);
    // Asks the run in progress to stop; the run ends, and is recorded, when the engine returns.
    void cancel();
    // For quitting: no run starts from now on, the run in progress is asked to stop, and this waits up
    // to `timeout` for the engine to return. The stopped run is not recorded and not announced: the
    // job keeps its last result and stays due, so the next start runs it again (its temporary files
    // are removed then). True when no worker is left. False when the engine is still inside a call
    // that does not return (a drive that stopped answering): destroying the controller would wait
    // for it, so the caller ends the process instead.
    bool cancelAndWait(std::chrono::milliseconds timeout);
    // Starts the first job, in list order, that is due and whose destination is present. The due
    // jobs' destinations are looked at afresh first, away from this thread; a destination that does
    // not answer in time is passed over like an absent one. The run starts when the answers are in.
    void runDue();
    // Asks for a source and a destination folder, checks the pair (away from this thread), then
    // appends the job, saves and runs it. A pair that does not answer in time is refused.
    void addJob();
    // Takes the job out of the list and saves, also when no job had the id. A run of it goes on.
    void remove(const Uuid& id);

    void setMessage(const QString& text);
    void clearMessage();

    // The looks at the jobs' folders; the cards read their answers too.
    FolderChecks& folderChecks() { return folders_; }

    // Where finished runs are recorded and removed jobs forgotten; none keeps no history. Must
    // outlive this object.
    void setHistory(JobHistory* history) { history_ = history; }
    JobHistory* history() const { return history_; }

Q_SIGNALS:
    void jobsChanged();
    void runningIDChanged();
    void runningInfoChanged();
    void messageChanged();
    // At the very end of a run: its result is recorded and the look for the next due run has begun.
    void runFinished(vek::Uuid id);

private:
    void finish(const BackupJob& copy, bool automatic, const RunEnd& end);
    void record(const BackupJob& copy, bool automatic, const RunEnd& end, bool present, TimePoint at);
    void startFirstDue(const std::vector<std::pair<std::filesystem::path, bool>>& present);
    void setRunningID(std::optional<Uuid> id);
    void setRunningInfo(const QString& text);
    void save();
    void joinWorker();

    std::vector<BackupJob> jobs_;
    std::optional<Uuid> runningID_;
    QString runningInfo_;
    std::optional<QString> message_;
    // Shared with the engine on the worker thread, which never outlives this object.
    CancelFlag cancelFlag_;

    JobListFile store_;
    BackupEngine engine_;
    Notifier& notifier_;
    FolderPicker pickFolder_;
    Now now_;
    PrepareWorker prepareWorker_;
    SleepGuard* sleepGuard_;
    ProgressCoalescer progress_;
    bool closing_ = false;
    std::mutex workerMutex_;
    std::condition_variable workerReturned_;
    bool workerBusy_ = false;  // from the start of a worker to its last act; under workerMutex_
    std::thread worker_;
    FolderChecks folders_;
    bool dueLookPending_ = false;  // runDue is waiting for its answers
    bool dueAgain_ = false;        // and was asked again meanwhile
    bool addPending_ = false;      // addJob is waiting for the checks of its pair

    JobHistory* history_ = nullptr;
};

}  // namespace vek
