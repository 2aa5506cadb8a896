// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/model/JobFolderLooks.h"
#include "app/model/JobHistory.h"
#include "app/model/Notifier.h"
#include "app/model/OffThread.h"
#include "app/model/ProgressCoalescer.h"
#include "app/model/RunOutcome.h"
#include "app/model/SleepGuard.h"
#include "core/base/Expected.h"
#include "core/job/BackupJob.h"
#include "core/run/BackupEngine.h"
#include "core/store/JobListFile.h"

Q_DECLARE_METATYPE(vek::Uuid)

namespace vek {

// The one controller of the job list: holds the jobs and the state of the run in progress, keeps
// jobs.json in step with the list, runs one job at a time on a worker thread and starts due runs.
// Everything here is called and emits on the thread that owns the object (the main thread); the
// engine, and every look at the disk (through folderLooks()), run elsewhere.
class BackupController : public QObject {
    Q_OBJECT

public:
    // What the check of a chosen pair found: the job ready to add, or the text that says why not.
    using PairCheck = Expected<BackupJob, QString>;
    using Now = std::function<TimePoint()>;
    // Runs first on each worker thread, before the engine: the shell lowers the thread's priority
    // there, so that a long copy leaves the desktop responsive.
    using PrepareWorker = std::function<void()>;

    // Loads the list from `store` at once. `engine` runs and checks the jobs (tests hand in one over
    // a file system with faults, which must outlive this object); `notifier` must outlive this
    // object. `sleepGuard`, when given, is held while a run is in progress and must outlive this object.
    BackupController(
        JobListFile store, BackupEngine engine, Notifier& notifier, Now now = [] { return Clock::now(); },
        PrepareWorker prepareWorker = {}, SleepGuard* sleepGuard = nullptr, QObject* parent = nullptr);
    // Asks a run in progress to stop and waits for its worker thread.
    ~BackupController() override;

    const std::vector<BackupJob>& jobs() const { return jobs_; }
    // The first job with this id, or null.
    const BackupJob* job(const Uuid& id) const;
    std::optional<Uuid> runningID() const { return runningID_; }
    bool isRunning() const { return runningID_.has_value(); }
    const QString& runningInfo() const { return runningInfo_; }
    // How far the run has got, and how long the rest should take once that can be told ("1,2 GB /
    // 3,4 GB · 120 / 1765 file · còn khoảng 5 phút"); empty before the run has looked at a file.
    const QString& runningProgress() const { return runningProgress_; }
    const std::optional<QString>& message() const { return message_; }
    QString messageText() const { return message_.value_or(QString()); }
    bool hasMessage() const { return message_.has_value(); }

    // Applies `edit` to the job with this id and saves; nothing at all when no job has the id.
    void mutate(const Uuid& id, const std::function<void(BackupJob&)>& edit);
    // Starts a run of this job on the worker thread and returns at once. Dropped when a run is in
    // progress or no job has the id. Automatic runs stay quiet about what the user need not know.
    // A run that would start a copy where the job's drive may well not be (checkDrive) records
    // nothing and asks the user through newCopyAsked, unless `newCopy` says the user was asked.
    void run(const Uuid& id, bool automatic = false, BackupEngine::NewCopy newCopy = BackupEngine::NewCopy::askFirst);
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
    // Checks a source and a destination the user chose, by the engine's rules and against the jobs
    // there are, away from this thread and on copies. `answer` gets the job ready to add, or the text
    // that says why not (also when the pair does not answer in time), on this thread; it is dropped
    // if `context` is destroyed first. One check at a time: false, and nothing asked, while one is
    // pending.
    bool checkPair(const std::filesystem::path& source, const std::filesystem::path& destination, QObject* context,
                   std::function<void(const PairCheck&)> answer);
    bool checkingPair() const { return addPending_; }
    // Appends a job that passed checkPair, saves and runs it.
    void add(const BackupJob& job);
    // Takes the job out of the list and saves, also when no job had the id. A run of it goes on.
    void remove(const Uuid& id);

    void setMessage(const QString& text);
    void clearMessage();

    // A restore reads this copy folder from now until releaseCopy: no run of the job that writes it
    // starts meanwhile. A manual run asked for then waits and starts when the last hold goes; a due
    // run is left for the next look. Holds nest.
    void holdCopy(const std::filesystem::path& copyFolder);
    void releaseCopy(const std::filesystem::path& copyFolder);
    bool copyHeld(const std::filesystem::path& copyFolder) const;
    // The job whose manual run waits for a restore to end, if any.
    std::optional<Uuid> waitingForRestore() const {
        return waiting_ ? std::optional<Uuid>(waiting_->first) : std::nullopt;
    }
    // The copy folder the run in progress writes, if any.
    std::optional<std::filesystem::path> runningCopy() const { return runningCopy_; }

    // Where run notices go; a restore's end is told there too.
    Notifier& notifier() const { return notifier_; }
    // The controller's clock, for what is recorded beside its runs.
    TimePoint now() const { return now_(); }

    // The looks at the jobs' folders; the cards read their answers too.
    JobFolderLooks& folderLooks() { return folders_; }

    // Where finished runs are recorded and removed jobs forgotten; none keeps no history. Must
    // outlive this object.
    void setHistory(JobHistory* history) { history_ = history; }
    JobHistory* history() const { return history_; }

Q_SIGNALS:
    void jobsChanged();
    void runningIDChanged();
    void runningInfoChanged();
    void runningProgressChanged();
    void messageChanged();
    // At the very end of a run: its result is recorded and the look for the next due run has begun.
    void runFinished(vek::Uuid id);
    // A run began or stopped waiting for a restore of its copy.
    void waitingChanged();
    // A manual run found the job's copy missing where its drive may not be: `question` asks whether
    // to start a new copy there (run again with NewCopy::allowed for yes). Nothing was recorded.
    void newCopyAsked(vek::Uuid id, const QString& question);

private:
    void finish(const BackupJob& copy, bool automatic, const RunEnd& end);
    void record(const BackupJob& copy, bool automatic, const RunEnd& end, bool present, TimePoint at);
    void startFirstDue(const std::vector<std::pair<Uuid, bool>>& present);
    void setRunningID(std::optional<Uuid> id);
    void setRunningInfo(const QString& text);
    void updateRunningProgress();
    void save();
    // While a run is in progress, looks at its destination every second: a drive that stops answering
    // (a dead server) holds the run in a call that may never return, and the card says so meanwhile.
    void watchDrive();

    std::vector<BackupJob> jobs_;
    std::optional<Uuid> runningID_;
    QString runningInfo_;
    QString runningProgress_;
    std::optional<QString> message_;

    JobListFile store_;
    BackupEngine engine_;
    Notifier& notifier_;
    Now now_;
    PrepareWorker prepareWorker_;
    SleepGuard* sleepGuard_;
    ProgressCoalescer progress_;
    // What the run's threads count, shared with them; the start of the run, and the files of the
    // job's last run, which an update of a copy goes through again.
    struct RunTrack;
    std::shared_ptr<RunTrack> track_;
    TimePoint runStart_;
    std::optional<std::int64_t> lastScanned_;
    QTimer progressTimer_;
    bool closing_ = false;
    JobFolderLooks folders_;
    bool dueLookPending_ = false;  // runDue is waiting for its answers
    bool dueAgain_ = false;        // and was asked again meanwhile
    bool addPending_ = false;      // checkPair is waiting for the checks of its pair
    QTimer driveWatch_;
    std::filesystem::path watched_;         // the running job's destination
    std::optional<QString> beforeSilence_;  // the progress line while the drive does not answer

    std::vector<std::filesystem::path> heldCopies_;  // one entry a hold
    std::optional<std::pair<Uuid, bool>> waiting_;   // the run that waits for them, and whether automatic
    std::optional<std::filesystem::path> runningCopy_;

    JobHistory* history_ = nullptr;
    // The run's engine. Last, so that it goes first: the destructor waits for it before anything
    // it reaches (the progress coalescer) is destroyed.
    OffThread<RunEnd> worker_{this};
};

}  // namespace vek
