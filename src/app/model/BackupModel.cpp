#include "app/model/BackupModel.h"

#include <QMetaObject>

#include <algorithm>
#include <system_error>

#include "app/model/QtText.h"
#include "core/engine/DestinationPresent.h"

namespace vek {

namespace {

// A time as the job list file keeps it (seconds since 2001 as a double, so finer than a
// microsecond only near that date): the list in memory then equals what the next start reads.
TimePoint asStored(TimePoint t) { return fromSecondsSinceReference(secondsSinceReference(t)).value_or(t); }

}  // namespace

BackupModel::BackupModel(JobListFile store, BackupEngine engine, Notifier& notifier, FolderPicker pickFolder, Now now,
                         PrepareWorker prepareWorker, QObject* parent)
    : QObject(parent),
      store_(std::move(store)),
      engine_(engine),
      notifier_(notifier),
      pickFolder_(std::move(pickFolder)),
      now_(std::move(now)),
      prepareWorker_(std::move(prepareWorker)) {
    auto loaded = store_.load();
    jobs_ = std::move(loaded.jobs);
    if (loaded.message) message_ = qs(*loaded.message);
}

BackupModel::~BackupModel() {
    cancelFlag_.set(true);
    joinWorker();
}

const BackupJob* BackupModel::job(const Uuid& id) const {
    auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const BackupJob& j) { return j.id == id; });
    return it == jobs_.end() ? nullptr : &*it;
}

void BackupModel::mutate(const Uuid& id, const std::function<void(BackupJob&)>& edit) {
    auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const BackupJob& j) { return j.id == id; });
    if (it == jobs_.end()) return;
    edit(*it);
    Q_EMIT jobsChanged();
    save();
}

void BackupModel::run(const Uuid& id, bool automatic) {
    if (runningID_) return;
    const BackupJob* found = job(id);
    if (!found) return;
    BackupJob copy = *found;

    setRunningID(id);
    setRunningInfo(qL("Đang kiểm tra file…"));
    cancelFlag_.set(false);

    joinWorker();
    worker_ = std::thread([this, copy, automatic] {
        if (prepareWorker_) prepareWorker_();
        auto isCancelled = [this] { return cancelFlag_.isSet(); };
        // One posted update per copied file, applied in order on the main thread.
        auto progress = [this](std::int64_t copied, const std::string& relativePath) {
            QString text = qL("Đã chép %d file · %@", copied, relativePath);
            QMetaObject::invokeMethod(
                this, [this, text] { setRunningInfo(text); }, Qt::QueuedConnection);
        };
        RunEnd end;
        try {
            end.report = engine_.run(copy, isCancelled, progress);
        } catch (const BackupError& e) {
            end.error = e.message();
        } catch (const std::exception& e) {
            end.error = e.what();
        }
        QMetaObject::invokeMethod(
            this, [this, copy, automatic, end] { finish(copy, automatic, end); }, Qt::QueuedConnection);
    });
}

void BackupModel::finish(const BackupJob& copy, bool automatic, const RunEnd& end) {
    joinWorker();  // the worker's last act was to post this call

    // Only an error asks whether the destination is there; a report needs no look at the disk.
    const bool present = end.report || destinationPresent(copy.destination, engine_.mountTable());
    const TimePoint finishedAt = asStored(now_());
    const RunOutcome outcome = runOutcome(copy, end, automatic, present, finishedAt);
    if (outcome.notice) notifier_.send(outcome.notice->title, outcome.notice->body, outcome.notice->sound);

    auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const BackupJob& j) { return j.id == copy.id; });
    if (it != jobs_.end()) {
        it->lastRun = outcome.lastRun;
        it->lastResult = outcome.lastResult;
        it->lastSuccess = outcome.lastSuccess;
        if (history_) history_->recordRun(copy, automatic, end, outcome, finishedAt);
        Q_EMIT jobsChanged();
        save();
    }

    setRunningID(std::nullopt);
    setRunningInfo(QString());
    runDue();
    Q_EMIT runFinished(copy.id);
}

void BackupModel::cancel() { cancelFlag_.set(true); }

void BackupModel::runDue() {
    if (runningID_) return;
    for (const auto& candidate : jobs_) {
        if (!candidate.isDue(now_())) continue;
        if (!destinationPresent(candidate.destination, engine_.mountTable())) continue;
        Uuid id = candidate.id;
        run(id, true);
        return;
    }
}

void BackupModel::addJob() {
    auto source = pickFolder_(qL("Chọn thư mục cần sao lưu"), qL("Chọn thư mục này"));
    if (!source) return;
    auto destination = pickFolder_(qL("Chọn nơi lưu bản sao (ổ cứng ngoài, USB, thư mục iCloud Drive / Google Drive…)"),
                                   qL("Lưu bản sao ở đây"));
    if (!destination) return;

    BackupJob added;
    added.id = Uuid::random();
    added.source = *source;
    added.destination = *destination;
    added.schedule = Schedule::daily;
    added.mirrorDeletions = false;

    // The engine's own rule for "the same folder": a destination reached through a link, or written
    // in another letter case, is refused now rather than at the job's first run.
    const std::string key = engine_.folderKey(added.target());
    for (const auto& existing : jobs_) {
        if (engine_.folderKey(existing.target()) == key) {
            setMessage(qL("Nơi lưu này đang được dùng cho một việc sao lưu khác."));
            return;
        }
    }
    try {
        engine_.validate(added);
    } catch (const BackupError& e) {
        setMessage(qs(e.message()));
        return;
    } catch (const std::exception& e) {
        setMessage(qs(e.what()));
        return;
    }

    jobs_.push_back(added);
    Q_EMIT jobsChanged();
    save();
    run(added.id, false);
}

void BackupModel::remove(const Uuid& id) {
    if (std::erase_if(jobs_, [&](const BackupJob& j) { return j.id == id; }) > 0) Q_EMIT jobsChanged();
    save();
    if (history_) history_->forget(id);
}

void BackupModel::setMessage(const QString& text) {
    message_ = text;
    Q_EMIT messageChanged();
}

void BackupModel::clearMessage() {
    if (!message_) return;
    message_.reset();
    Q_EMIT messageChanged();
}

void BackupModel::setRunningID(std::optional<Uuid> id) {
    if (runningID_ == id) return;
    runningID_ = id;
    Q_EMIT runningIDChanged();
}

void BackupModel::setRunningInfo(const QString& text) {
    if (runningInfo_ == text) return;
    runningInfo_ = text;
    Q_EMIT runningInfoChanged();
}

void BackupModel::save() { store_.save(jobs_); }

void BackupModel::joinWorker() {
    if (worker_.joinable()) worker_.join();
}

}  // namespace vek
