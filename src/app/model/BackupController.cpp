// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/model/BackupController.h"

#include <QPointer>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <utility>

#include "app/model/PresenceRule.h"
#include "app/model/QtText.h"
#include "core/fs/PosixFileSystem.h"
#include "core/job/ProgressLine.h"
#include "core/lang/Lang.h"
#include "core/leaveout/SourceTally.h"

namespace vek {

namespace {

// A time as the job list file keeps it (seconds since 2001 as a double, so finer than a
// microsecond only near that date): the list in memory then equals what the next start reads.
TimePoint asStored(TimePoint t) { return fromSecondsSinceReference(secondsSinceReference(t)).value_or(t); }

// About ten redraws a second at most, however fast the files go by.
constexpr std::chrono::milliseconds kProgressInterval{100};

// The times left and the counts change this often while files go by too slowly to say so.
constexpr std::chrono::seconds kProgressTick{1};

QString pairSilentText() { return qL("Thư mục đã chọn không trả lời. Hãy thử lại khi ổ sẵn sàng."); }

}  // namespace

// Shared by the run's threads and this one: the engine's counters and, beside a first copy, the
// count of the source's files (-1 until it is complete).
struct BackupController::RunTrack {
    RunCounters counters;
    std::atomic<std::int64_t> sourceFiles{-1};
    std::atomic<std::int64_t> sourceBytes{-1};
    std::atomic<bool> done{false};
};

BackupController::BackupController(JobListFile store, BackupEngine engine, Notifier& notifier, Now now,
                                   PrepareWorker prepareWorker, SleepGuard* sleepGuard, QObject* parent)
    : QObject(parent),
      store_(std::move(store)),
      engine_(engine),
      notifier_(notifier),
      now_(std::move(now)),
      prepareWorker_(std::move(prepareWorker)),
      sleepGuard_(sleepGuard),
      progress_(kProgressInterval,
                [this](const ProgressCoalescer::Update& update) {
                    setRunningInfo(qL("Đã chép %d file · %@", update.copied, update.relativePath));
                    updateRunningProgress();
                }),
      folders_(engine_.mountTable()) {
    progressTimer_.setInterval(kProgressTick);
    connect(&progressTimer_, &QTimer::timeout, this, &BackupController::updateRunningProgress);
    driveWatch_.setInterval(std::chrono::seconds(1));
    connect(&driveWatch_, &QTimer::timeout, this, &BackupController::watchDrive);
    auto loaded = store_.load();
    jobs_ = std::move(loaded.jobs);
    if (loaded.message) message_ = qs(*loaded.message);
}

BackupController::~BackupController() {
    worker_.requestStop();
    worker_.wait();
}

const BackupJob* BackupController::job(const Uuid& id) const {
    auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const BackupJob& j) { return j.id == id; });
    return it == jobs_.end() ? nullptr : &*it;
}

void BackupController::mutate(const Uuid& id, const std::function<void(BackupJob&)>& edit) {
    auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const BackupJob& j) { return j.id == id; });
    if (it == jobs_.end()) return;
    edit(*it);
    Q_EMIT jobsChanged();
    save();
}

void BackupController::run(const Uuid& id, bool automatic, BackupEngine::NewCopy newCopy) {
    if (runningID_ || closing_) return;
    const BackupJob* found = job(id);
    if (!found) return;
    BackupJob copy = *found;
    if (copyHeld(copy.target())) {
        // A restore is reading this copy: the run would replace what it reads. A run the user asked
        // for waits for it; a due one is looked for again when the restore ends.
        if (!automatic && !waiting_) {
            waiting_ = std::make_pair(id, automatic);
            Q_EMIT waitingChanged();
        }
        return;
    }
    runningCopy_ = copy.target();

    setRunningID(id);
    setRunningInfo(qL("Đang kiểm tra file…"));
    watched_ = copy.destination;
    beforeSilence_.reset();
    driveWatch_.start();
    if (sleepGuard_) sleepGuard_->hold(qs(copy.name()));

    // The engine works on copies; the coalescer it reports to lives as long as this object, whose
    // destructor waits for the engine.
    ProgressCoalescer* progress = &progress_;
    track_ = std::make_shared<RunTrack>();
    runStart_ = now_();
    lastScanned_ = history_ ? history_->lastScanned(id) : std::nullopt;
    runningProgress_.clear();
    progressTimer_.start();
    auto work = [engine = engine_, copy, prepare = prepareWorker_, progress, track = track_,
                 newCopy](const OffThread<RunEnd>::Stopped& stopped) {
        if (prepare) prepare();
        auto post = [progress](std::int64_t copied, const std::string& relativePath) {
            progress->post(copied, relativePath);
        };
        // A first copy copies the whole source: its files are counted beside it, at the same low
        // priority (a thread made here inherits this one's), to tell how much is left.
        std::thread tally;
        struct stat st;
        if (engine.fileSystem().stat(AT_FDCWD, copy.target().c_str(), st) != 0) {
            try {
                tally = std::thread([&engine, rules = BackupEngine::leaveOutRules(copy), source = copy.source, track] {
                    const SourceTally counted = tallySource(engine.fileSystem(), source, rules, [&track] {
                        return track->done.load(std::memory_order_relaxed);
                    });
                    if (!counted.complete) return;
                    track->sourceBytes.store(counted.bytes, std::memory_order_relaxed);
                    track->sourceFiles.store(counted.files, std::memory_order_relaxed);
                });
            } catch (const std::exception&) {
                // Patterns the run will refuse, or no thread to spare: no count, the run goes on.
            }
        }
        RunEnd end;
        try {
            // The desktop mounts a drive whose folder is still there at another path ("STICK1").
            BackupJob toRun = copy;
            if (auto moved = followedDrive(copy, engine.mountTable())) {
                toRun.destination = *moved;
                end.movedTo = *moved;
            }
            end.report = engine.run(toRun, stopped, post, &track->counters, newCopy);
            end.drive = identifyCopyDrive(systemFileSystem(), toRun.target(), engine.mountTable());
        } catch (const DriveQuestion& e) {
            end.question = e.message();
        } catch (const BackupError& e) {
            end.error = e.message();
        } catch (const std::exception& e) {
            end.error = e.what();
        }
        track->done.store(true, std::memory_order_relaxed);
        if (tally.joinable()) tally.join();
        return end;
    };
    worker_.start(std::move(work), [this, copy, automatic](const RunEnd& end) { finish(copy, automatic, end); });
}

void BackupController::finish(const BackupJob& copy, bool automatic, const RunEnd& end) {
    if (sleepGuard_) sleepGuard_->release();
    driveWatch_.stop();
    beforeSilence_.reset();
    if (closing_) return;  // a run stopped by quitting is left unrecorded (see cancelAndWait)
    progress_.flush();     // the exact count, held back by the coalescer, is the last one shown

    // Only an error asks whether the destination is there; a report needs no look at the disk. The
    // run is over when the answer is in; a destination that does not answer in time counts as absent.
    const TimePoint at = asStored(now_());
    if (end.question) {
        // Not a run: the job keeps its last result, and a due run never starts a copy there.
        setRunningID(std::nullopt);
        setRunningInfo(QString());
        if (!automatic) Q_EMIT newCopyAsked(copy.id, qs(*end.question));
        runDue();
        Q_EMIT runFinished(copy.id);
        return;
    }
    if (end.report) {
        record(copy, automatic, end, true, at);
        return;
    }
    folders_.checkDestination(
        copy, this, [this, copy, automatic, end, at](bool present) { record(copy, automatic, end, present, at); });
}

void BackupController::record(const BackupJob& copy, bool automatic, const RunEnd& end, bool present, TimePoint at) {
    const RunOutcome outcome = runOutcome(copy, end, automatic, present, at);
    if (outcome.notice)
        notifier_.send(outcome.notice->title, outcome.notice->body, outcome.notice->sound,
                       {copy.id, !outcome.lastSuccess, {}});

    auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const BackupJob& j) { return j.id == copy.id; });
    if (it != jobs_.end()) {
        it->lastRun = outcome.lastRun;
        it->lastResult = outcome.lastResult;
        it->lastSuccess = outcome.lastSuccess;
        // The drive the copy is on now, for the next run to find it there (or know it is not).
        if (end.report && end.drive) it->drive = end.drive;
        // Once for the job: every run after it still says so in its details.
        if (end.report && end.report->driveShortfalls.modes && !it->permissionsLostAt)
            it->permissionsLostAt = outcome.lastRun;
        if (end.report && end.movedTo && it->destination == copy.destination) {
            it->destination = *end.movedTo;
            notifier_.send(qL("Ổ của %@ được gắn ở chỗ khác", copy.name()),
                           qL("Bản sao ở %@ và được lưu tiếp ở đó.", end.movedTo->string()), false, {copy.id, false});
        }
        if (history_) history_->recordRun(copy, automatic, end, outcome, at);
        Q_EMIT jobsChanged();
        save();
    }

    runningCopy_.reset();
    setRunningID(std::nullopt);
    progressTimer_.stop();
    track_.reset();
    if (!runningProgress_.isEmpty()) {
        runningProgress_.clear();
        Q_EMIT runningProgressChanged();
    }
    setRunningInfo(QString());
    runDue();
    Q_EMIT runFinished(copy.id);
}

void BackupController::cancel() { worker_.requestStop(); }

void BackupController::holdCopy(const std::filesystem::path& copyFolder) { heldCopies_.push_back(copyFolder); }

void BackupController::releaseCopy(const std::filesystem::path& copyFolder) {
    auto it = std::find(heldCopies_.begin(), heldCopies_.end(), copyFolder);
    if (it == heldCopies_.end()) return;
    heldCopies_.erase(it);
    if (waiting_) {
        const BackupJob* found = job(waiting_->first);
        if (!found || !copyHeld(found->target())) {
            const auto [id, automatic] = *waiting_;
            waiting_.reset();
            Q_EMIT waitingChanged();
            if (found && !runningID_) run(id, automatic);
        }
    }
    if (!runningID_) runDue();
}

bool BackupController::copyHeld(const std::filesystem::path& copyFolder) const {
    const auto same = [&](const std::filesystem::path& held) {
        return held.lexically_normal() == copyFolder.lexically_normal();
    };
    return std::any_of(heldCopies_.begin(), heldCopies_.end(), same);
}

void BackupController::watchDrive() {
    if (!runningID_) return;
    const std::filesystem::path destination = watched_;
    folders_.looks().ask<bool>(
        "running\n" + destination.native(),
        [destination] {
            struct stat st;
            return ::stat(destination.c_str(), &st) == 0;
        },
        this,
        [this](const std::optional<bool>& answer) {
            if (!runningID_) return;
            const QString silentText = qL("Ổ đích không trả lời, đang đợi ổ…");
            if (!answer) {
                if (!beforeSilence_) beforeSilence_ = runningInfo_;
                setRunningInfo(silentText);
            } else if (beforeSilence_) {
                // Progress that came meanwhile is newer than what was shown before the silence.
                if (runningInfo_ == silentText) setRunningInfo(*beforeSilence_);
                beforeSilence_.reset();
            }
        });
}

bool BackupController::cancelAndWait(std::chrono::milliseconds timeout) {
    closing_ = true;
    worker_.requestStop();
    return worker_.waitFor(timeout);
}

void BackupController::runDue() {
    if (runningID_) return;
    if (dueLookPending_) {
        dueAgain_ = true;
        return;
    }
    // Each due job's drive is its own question: a copy made before must be found on its drive.
    std::vector<BackupJob> due;
    for (const auto& candidate : jobs_)
        if (candidate.isDue(now_())) due.push_back(candidate);
    if (due.empty()) return;

    dueLookPending_ = true;
    auto answers = std::make_shared<std::vector<std::pair<Uuid, bool>>>();
    const std::size_t expected = due.size();
    for (const auto& candidate : due)
        folders_.checkDestination(candidate, this, [this, answers, expected, id = candidate.id](bool present) {
            answers->emplace_back(id, present);
            if (answers->size() == expected) startFirstDue(*answers);
        });
}

void BackupController::startFirstDue(const std::vector<std::pair<Uuid, bool>>& present) {
    dueLookPending_ = false;
    if (runningID_) return;  // started meanwhile; its end looks again
    // The list as it is now: a job edited or removed while the answers came is judged as it stands
    // (one added meanwhile waits for the next look).
    for (const auto& candidate : jobs_) {
        if (!candidate.isDue(now_())) continue;
        auto answer =
            std::find_if(present.begin(), present.end(), [&](const auto& p) { return p.first == candidate.id; });
        if (answer == present.end() || !answer->second) continue;
        if (copyHeld(candidate.target())) continue;  // a restore reads it: looked for again when it ends
        Uuid id = candidate.id;
        run(id, true);
        dueAgain_ = false;
        return;
    }
    if (std::exchange(dueAgain_, false)) runDue();
}

bool BackupController::checkPair(const std::filesystem::path& source, const std::filesystem::path& destination,
                                 QObject* context, std::function<void(const PairCheck&)> answer) {
    if (addPending_) return false;  // the last choice is still being checked: one at a time
    BackupJob added;
    added.id = Uuid::random();
    added.source = source;
    added.destination = destination;
    added.schedule = Schedule::daily;
    added.mirrorDeletions = false;
    added.keepVersions = true;

    // The engine's own rule for "the same folder": a destination reached through a link, or written
    // in another letter case, is refused now rather than at the job's first run. Both checks look at
    // the disk, so they run away from this thread, on copies.
    std::vector<std::filesystem::path> targets;
    for (const auto& existing : jobs_) targets.push_back(existing.target());
    auto check = [engine = engine_, added, targets]() -> PairCheck {
        try {
            const std::string key = engine.folderKey(added.target());
            for (const auto& target : targets)
                if (engine.folderKey(target) == key)
                    return Unexpected(qL("Nơi lưu này đang được dùng cho một việc sao lưu khác."));
            engine.validate(added);
        } catch (const DriveQuestion&) {
            // Asked when the first run starts, where the user can answer it.
        } catch (const BackupError& e) {
            return Unexpected(qs(e.message()));
        } catch (const std::exception& e) {
            return Unexpected(qs(e.what()));
        } catch (...) {
            return Unexpected(pairSilentText());
        }
        return added;
    };
    addPending_ = true;
    const std::string key = "add\n" + source.native() + '\n' + destination.native();
    folders_.looks().ask<PairCheck>(key, std::move(check), this,
                                    [this, watched = context != nullptr, context = QPointer<QObject>(context),
                                     answer = std::move(answer)](const std::optional<PairCheck>& found) {
                                        addPending_ = false;
                                        if (watched && !context) return;
                                        answer(found.value_or(PairCheck(Unexpected(pairSilentText()))));
                                    });
    return true;
}

void BackupController::add(const BackupJob& job) {
    jobs_.push_back(job);
    Q_EMIT jobsChanged();
    save();
    run(job.id, false);
}

void BackupController::remove(const Uuid& id) {
    if (std::erase_if(jobs_, [&](const BackupJob& j) { return j.id == id; }) > 0) Q_EMIT jobsChanged();
    save();
    if (history_) history_->forget(id);
}

void BackupController::setMessage(const QString& text) {
    message_ = text;
    Q_EMIT messageChanged();
}

void BackupController::clearMessage() {
    if (!message_) return;
    message_.reset();
    Q_EMIT messageChanged();
}

void BackupController::setRunningID(std::optional<Uuid> id) {
    if (runningID_ == id) return;
    runningID_ = id;
    Q_EMIT runningIDChanged();
}

void BackupController::setRunningInfo(const QString& text) {
    if (runningInfo_ == text) return;
    runningInfo_ = text;
    Q_EMIT runningInfoChanged();
}

void BackupController::updateRunningProgress() {
    if (!track_) return;
    const RunCounters& counters = track_->counters;
    ProgressFigures figures;
    figures.scanned = counters.scanned.load(std::memory_order_relaxed);
    figures.copied = counters.copied.load(std::memory_order_relaxed);
    figures.copiedBytes = counters.copiedBytes.load(std::memory_order_relaxed);
    figures.firstCopy = counters.firstCopy.load(std::memory_order_relaxed);
    if (figures.scanned == 0 && figures.copied == 0) return;  // still checking the folders
    if (figures.firstCopy) {
        const std::int64_t files = track_->sourceFiles.load(std::memory_order_relaxed);
        if (files >= 0) {
            figures.totalFiles = files;
            figures.totalBytes = track_->sourceBytes.load(std::memory_order_relaxed);
        }
    } else {
        figures.totalFiles = lastScanned_;
    }
    figures.elapsed = std::chrono::duration_cast<std::chrono::seconds>(now_() - runStart_);
    const QString text = qs(progressLine(figures, Lang::shared().locale()));
    if (text == runningProgress_) return;
    runningProgress_ = text;
    Q_EMIT runningProgressChanged();
}

void BackupController::save() {
    // A list that cannot be written stays in memory; the next change tries again.
    (void)store_.save(jobs_);
}

}  // namespace vek
