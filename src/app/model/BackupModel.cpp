// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/model/BackupModel.h"

#include <QMetaObject>
#include <QVariantMap>

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

#include "app/model/QtText.h"

namespace vek {

namespace {

// A time as the job list file keeps it (seconds since 2001 as a double, so finer than a
// microsecond only near that date): the list in memory then equals what the next start reads.
TimePoint asStored(TimePoint t) { return fromSecondsSinceReference(secondsSinceReference(t)).value_or(t); }

// About ten redraws a second at most, however fast the files go by.
constexpr std::chrono::milliseconds kProgressInterval{100};

}  // namespace

BackupModel::BackupModel(JobListFile store, BackupEngine engine, Notifier& notifier, FolderPicker pickFolder, Now now,
                         PrepareWorker prepareWorker, SleepGuard* sleepGuard, QObject* parent)
    : QObject(parent),
      store_(std::move(store)),
      engine_(engine),
      notifier_(notifier),
      pickFolder_(std::move(pickFolder)),
      now_(std::move(now)),
      prepareWorker_(std::move(prepareWorker)),
      sleepGuard_(sleepGuard),
      progress_(kProgressInterval,
                [this](const ProgressCoalescer::Update& update) {
                    setRunningInfo(qL("Đã chép %d file · %@", update.copied, update.relativePath));
                }),
      folders_(engine_.mountTable()) {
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
    if (runningID_ || closing_) return;
    const BackupJob* found = job(id);
    if (!found) return;
    BackupJob copy = *found;

    setRunningID(id);
    setRunningInfo(qL("Đang kiểm tra file…"));
    cancelFlag_.set(false);
    if (sleepGuard_) sleepGuard_->hold(qs(copy.name()));

    joinWorker();
    {
        std::lock_guard lock(workerMutex_);
        workerBusy_ = true;
    }
    worker_ = std::thread([this, copy, automatic] {
        if (prepareWorker_) prepareWorker_();
        auto isCancelled = [this] { return cancelFlag_.isSet(); };
        auto progress = [this](std::int64_t copied, const std::string& relativePath) {
            progress_.post(copied, relativePath);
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
        {
            std::lock_guard lock(workerMutex_);
            workerBusy_ = false;
        }
        workerReturned_.notify_all();
    });
}

void BackupModel::finish(const BackupJob& copy, bool automatic, const RunEnd& end) {
    joinWorker();  // the worker posted this call just before its end
    if (sleepGuard_) sleepGuard_->release();
    if (closing_) return;  // a run stopped by quitting is left unrecorded (see cancelAndWait)
    progress_.flush();     // the exact count, held back by the coalescer, is the last one shown

    // Only an error asks whether the destination is there; a report needs no look at the disk. The
    // run is over when the answer is in; a destination that does not answer in time counts as absent.
    const TimePoint at = asStored(now_());
    if (end.report) {
        record(copy, automatic, end, true, at);
        return;
    }
    folders_.checkDestination(copy.destination, this, [this, copy, automatic, end, at](bool present) {
        record(copy, automatic, end, present, at);
    });
}

void BackupModel::record(const BackupJob& copy, bool automatic, const RunEnd& end, bool present, TimePoint at) {
    const RunOutcome outcome = runOutcome(copy, end, automatic, present, at);
    if (outcome.notice)
        notifier_.send(outcome.notice->title, outcome.notice->body, outcome.notice->sound,
                       {copy.id, !outcome.lastSuccess});

    auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const BackupJob& j) { return j.id == copy.id; });
    if (it != jobs_.end()) {
        it->lastRun = outcome.lastRun;
        it->lastResult = outcome.lastResult;
        it->lastSuccess = outcome.lastSuccess;
        if (history_) history_->recordRun(copy, automatic, end, outcome, at);
        Q_EMIT jobsChanged();
        save();
    }

    setRunningID(std::nullopt);
    setRunningInfo(QString());
    runDue();
    Q_EMIT runFinished(copy.id);
}

void BackupModel::cancel() { cancelFlag_.set(true); }

bool BackupModel::cancelAndWait(std::chrono::milliseconds timeout) {
    closing_ = true;
    cancelFlag_.set(true);
    {
        std::unique_lock lock(workerMutex_);
        if (!workerReturned_.wait_for(lock, timeout, [this] { return !workerBusy_; })) return false;
    }
    joinWorker();
    return true;
}

void BackupModel::runDue() {
    if (runningID_) return;
    if (dueLookPending_) {
        dueAgain_ = true;
        return;
    }
    std::vector<std::filesystem::path> destinations;
    for (const auto& candidate : jobs_)
        if (candidate.isDue(now_()) &&
            std::find(destinations.begin(), destinations.end(), candidate.destination) == destinations.end())
            destinations.push_back(candidate.destination);
    if (destinations.empty()) return;

    dueLookPending_ = true;
    auto answers = std::make_shared<std::vector<std::pair<std::filesystem::path, bool>>>();
    const std::size_t expected = destinations.size();
    for (const auto& destination : destinations)
        folders_.checkDestination(destination, this, [this, answers, expected, destination](bool present) {
            answers->emplace_back(destination, present);
            if (answers->size() == expected) startFirstDue(*answers);
        });
}

void BackupModel::startFirstDue(const std::vector<std::pair<std::filesystem::path, bool>>& present) {
    dueLookPending_ = false;
    if (runningID_) return;  // started meanwhile; its end looks again
    // The list as it is now: a job edited or removed while the answers came is judged as it stands.
    for (const auto& candidate : jobs_) {
        if (!candidate.isDue(now_())) continue;
        auto answer = std::find_if(present.begin(), present.end(),
                                   [&](const auto& p) { return p.first == candidate.destination; });
        if (answer == present.end() || !answer->second) continue;
        Uuid id = candidate.id;
        run(id, true);
        dueAgain_ = false;
        return;
    }
    if (std::exchange(dueAgain_, false)) runDue();
}

void BackupModel::addJob() {
    if (addPending_) return;  // the last choice is still being checked: one at a time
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
    // in another letter case, is refused now rather than at the job's first run. Both checks look at
    // the disk, so they run away from this thread, on copies.
    std::vector<std::filesystem::path> targets;
    for (const auto& existing : jobs_) targets.push_back(existing.target());
    const BackupEngine engine = engine_;
    auto check = [engine, added, targets]() -> QVariant {
        try {
            const std::string key = engine.folderKey(added.target());
            for (const auto& target : targets)
                if (engine.folderKey(target) == key) return QVariantMap{{QStringLiteral("inUse"), true}};
            engine.validate(added);
        } catch (const BackupError& e) {
            return QVariantMap{{QStringLiteral("refusal"), qs(e.message())}};
        } catch (const std::exception& e) {
            return QVariantMap{{QStringLiteral("refusal"), qs(e.what())}};
        }
        return QVariantMap{{QStringLiteral("accepted"), true}};
    };
    addPending_ = true;
    const std::string key = "add\n" + added.source.native() + '\n' + added.destination.native();
    folders_.checks().ask(key, check, this, [this, added](const std::optional<QVariant>& answer) {
        addPending_ = false;
        const QVariantMap found = answer ? answer->toMap() : QVariantMap();
        if (found.contains(QStringLiteral("inUse"))) {
            setMessage(qL("Nơi lưu này đang được dùng cho một việc sao lưu khác."));
        } else if (found.contains(QStringLiteral("refusal"))) {
            setMessage(found.value(QStringLiteral("refusal")).toString());
        } else if (!found.contains(QStringLiteral("accepted"))) {
            setMessage(qL("Thư mục đã chọn không trả lời. Hãy thử lại khi ổ sẵn sàng."));
        } else {
            jobs_.push_back(added);
            Q_EMIT jobsChanged();
            save();
            run(added.id, false);
        }
    });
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
