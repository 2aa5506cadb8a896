// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/model/OffThread.h"
#include "core/base/Uuid.h"
#include "core/mirror/TrashOwner.h"
#include "core/restore/Restorer.h"

namespace vek {

class BackupController;
class JobHistory;
class Notifier;

// Which copy a restore reads: a job's, whose source is where "to its place" restores go, or a copy
// found on a drive that no job here names, whose source is unknown.
struct CopyPlace {
    std::optional<Uuid> job;
    QString name;  // what the notices call it: the job's name, else the copy folder's
    std::filesystem::path copyFolder;
    std::optional<std::filesystem::path> sourceFolder;
};

// Runs one restore at a time off the GUI thread, and reports it as a run is reported: a
// notification, and a record in the job's history. A restore waits while a backup writes the copy it
// reads, and holds the copy from the controller while it reads it, so that no run replaces what it
// reads (a run asked for meanwhile waits for the restore). Main thread only.
class RestoreRunner : public QObject {
    Q_OBJECT

public:
    // The restore itself, run on a thread of its own with a Restorer over the copy.
    using Work = std::function<RestoreReport(Restorer&, const Restorer::Progress&, const Restorer::IsCancelled&)>;

    // `fs` must live as long as the process (the system's does); `notifier` and `history` (none keeps no
    // history) as long as this object.
    RestoreRunner(BackupController& controller, Notifier& notifier, JobHistory* history, FileSystem& fs,
                  TrashOwner trashOwner, QObject* parent = nullptr);
    ~RestoreRunner() override;

    // Starts `work` on `place` once its job is not running; false while another restore is pending.
    bool start(const CopyPlace& place, Work work);
    // Asks the restore to stop after the file it is writing; a restore still waiting for a run is dropped.
    void cancel();

    // A Restorer over `place`'s copy as every restore here makes it, for a look on another thread
    // before one starts (what a restore to the item's place would find there). It holds the file
    // system, which lives as long as the process, and copies of the rest.
    Restorer restorerFor(const CopyPlace& place) const;

    bool busy() const { return pending_.has_value(); }
    // Waiting for the job's backup to end.
    bool waiting() const { return busy() && !worker_.running() && !started_; }
    std::int64_t files() const { return files_; }
    std::int64_t bytes() const { return bytes_; }

Q_SIGNALS:
    void stateChanged();
    // Files and bytes written so far, about ten times a second at most.
    void progressed(qint64 files, qint64 bytes);
    void finished(const vek::RestoreReport& report);

private:
    void startIfFree();
    void finish(const RestoreReport& report);

    // What the worker writes and the timer reads.
    struct Counters {
        std::atomic<std::int64_t> files{0};
        std::atomic<std::int64_t> bytes{0};
    };

    struct Pending {
        CopyPlace place;
        Work work;
    };

    BackupController& controller_;
    Notifier& notifier_;
    JobHistory* history_;
    FileSystem& fs_;
    TrashOwner trashOwner_;
    std::optional<Pending> pending_;
    bool started_ = false;
    std::optional<std::filesystem::path> held_;  // the copy held from the controller's runs
    std::int64_t files_ = 0;
    std::int64_t bytes_ = 0;
    std::shared_ptr<Counters> counters_;
    QTimer progressTimer_;
    OffThread<RestoreReport> worker_{this};
};

// The notice's title for a restore's end, in the language in effect.
QString restoreNoticeTitle(const RestoreReport& report);
// The summary, then the files that could not be restored, each with its reason, one a line: at most
// `listed`, then how many more.
QString restoreOutcomeText(const RestoreReport& report, std::size_t listed);

}  // namespace vek
