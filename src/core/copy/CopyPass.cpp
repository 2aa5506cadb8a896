// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/CopyPass.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>

#include "core/base/MatchKey.h"
#include "core/base/ReservedNames.h"
#include "core/base/UsableCpus.h"
#include "core/copy/BackgroundCommit.h"
#include "core/copy/CaseTwins.h"
#include "core/copy/CopyTimesRecord.h"
#include "core/copy/CopyWorkers.h"
#include "core/copy/KindChanges.h"
#include "core/copy/PassedOverRecorder.h"
#include "core/copy/PendingCopies.h"
#include "core/copy/SettlingCopies.h"
#include "core/copy/WalkAhead.h"
#include "core/fs/DestinationTimes.h"
#include "core/fs/DriveNames.h"
#include "core/fs/LacksSpace.h"
#include "core/fs/NameReadBack.h"
#include "core/lang/Translate.h"
#include "core/leaveout/LeaveOutFilter.h"
#include "core/versions/RenameTimes.h"
#include "core/walk/AttributePrefetcher.h"
#include "core/walk/TreeWalker.h"

namespace vek {

namespace {

// A file found new or changed, from the walk's decision to the outcome of its write. The write may
// run on a worker thread: it takes folders of its own and the walk's clock reading, and hands back
// only codes and numbers, which the walk's thread turns into the report in the order it listed them.
struct FileCopy final : CopyWorkers::Task {
    enum class Outcome { notRun, vanished, failed, failedName, changed, noRoom, copied };
    // The folder and its copy's, opened again for the writes on other threads, so that the walk may
    // close its own and move on.
    struct Folders {
        Fd source;
        Fd target;
    };

    class Copier* copier = nullptr;
    std::shared_ptr<const Folders> folders;  // empty when the write runs on the walk's thread
    int sourceDir = -1;
    int targetDir = -1;
    std::string name;
    std::string relativePath;
    CaseTwins::Entry entry;
    bool noCopyYet = false;
    bool provisionalCopy = false;  // the copy it replaces carries a provisional time
    TimePoint now;
    std::int64_t listedSize = 0;

    Outcome outcome = Outcome::notRun;
    int error = 0;
    struct stat before {};
    bool settled = true;
    std::string temp;           // the name a replacement waits under; empty for a new copy, named in place
    bool outOfWorkers = false;  // done, or withdrawn by the walk: no worker has it or will take it

    void run() override;
    void answer(Outcome what, int why = 0) {
        outcome = what;
        error = why;
        if (what != Outcome::copied) temp.clear();
    }
};

class Copier {
public:
    Copier(FileSystem& fs, DirChain& target, BackupReport& report, const RunHooks::Progress& progress,
           const RunHooks::Now& now, DestinationTimes& times, PendingCopies& pending, RenameTimes& renameTimes,
           KindChanges& kinds, Versions& versions, const RunHooks::IsCancelled& isCancelled, unsigned workers,
           RunCounters* counters)
        : fs_(fs),
          target_(target),
          report_(report),
          progress_(progress),
          now_(now),
          times_(times),
          pending_(pending),
          renameTimes_(renameTimes),
          kinds_(kinds),
          versions_(versions),
          isCancelled_(isCancelled),
          counters_(counters),
          twins_(fs),
          settling_(fs, now, isCancelled) {
        if (workers > 1) {
            workers_.emplace(workers);
            workerCount_ = workers;
            maxInFlight_ = workers * kJobsPerWorker;
            background_.emplace(pending_);
        }
    }

    ~Copier() {
        // What the workers were writing is finished, never half left; what they did not start never is.
        workers_.reset();
        // Written but never reported (the run stopped): a replacement's temporary file must not stay.
        for (const auto& job : inFlight_)
            if (job->outcome == FileCopy::Outcome::copied && !job->temp.empty())
                (void)fs_.remove(job->targetDir, job->temp.c_str());
        // Nor those written and reported, but never committed. (Nothing is left after a commit.)
        pending_.discard();
    }

    // `fresh`: the run has just made the entry's copy folder, so the file has no copy there yet.
    void fileStep(TreeWalker& walk, bool fresh) {
        const struct stat& listed = walk.attributes();
        ++report_.scanned;
        if (counters_) counters_->scanned.store(report_.scanned, std::memory_order_relaxed);
        const char* name = walk.cName();
        const CaseTwins::Entry entry = CaseTwins::entryOf(walk);

        int targetDir = target_.deepest(true);
        if (targetDir >= 0) {
            // An earlier spelling still being written decides this one's fate when it lands.
            for (const auto& job : inFlight_)
                if (job->entry.sameFolderAndKey(entry)) {
                    drain();
                    break;
                }
            if (twins_.takenByEarlier(walk, entry, targetDir)) return record(walk, CaseTwins::failureText());
        }
        // In a folder just made the name is still looked at, when the file is put in place.
        bool noCopyYet = fresh;
        bool provisionalCopy = false;
        if (targetDir >= 0 && !fresh) {
            AttributePrefetcher::Batch* ahead = walk.ahead();
            AttributePrefetcher::CopyAttributes copy;
            const auto answer =
                ahead ? ahead->copy(walk.indexInFolder(), copy) : AttributePrefetcher::Answer::notRead();
            int read = answer.result;
            if (!answer.read()) {
                struct stat st;
                read = fs_.stat(targetDir, name, st);
                if (read == 0) copy = {st.st_size, st.st_mtim, st.st_mode};
            }
            if (read == 0 && copy.size == listed.st_size && !timesRecord_ &&
                times_.same(copy.modified, listed.st_mtim)) {
                if ((copy.mode & 0777) != (listed.st_mode & 0777)) takePermissions(targetDir, name, listed.st_mode);
                twins_.handled(entry);
                return;  // unchanged
            }
            // A drive that keeps no times: the copy's says nothing, and only the record can tell.
            if (read == 0 && copy.size == listed.st_size && timesRecord_) {
                struct stat held;
                if (fs_.stat(targetDir, name, held) == 0 &&
                    timesRecord_->vouches(std::string(walk.relativePath()), listed, held)) {
                    twins_.handled(entry);
                    return;  // unchanged
                }
            }
            // Made while the file may still have been written: copied again, and kept as an older
            // version only if it is not the same file after all.
            provisionalCopy = read == 0 && copy.size == listed.st_size &&
                              times_.same(copy.modified, DestinationTimes::provisional(listed.st_mtim));
            noCopyYet = read == -ENOENT;
        }
        if (targetDir < 0) return failWritingName(walk, targetDir);

        int sourceDir = walk.parentFd();
        if (sourceDir < 0) return fail(walk, sourceDir);
        if (!noCopyYet) {
            // A folder where the source now has a file: it goes, or the file could never take its name.
            struct stat existing;
            if (fs_.stat(targetDir, name, existing) == 0 && S_ISDIR(existing.st_mode)) {
                drain();
                if (!kinds_.moveAside(targetDir, name, walk.relativePath())) return;
                noCopyYet = true;
            }
        }

        auto job = std::make_unique<FileCopy>();
        job->copier = this;
        job->name = name;
        job->relativePath = walk.relativePath();
        job->entry = entry;
        job->noCopyYet = noCopyYet;
        job->provisionalCopy = provisionalCopy;
        job->now = now_();
        if (!workers_ || serial_ || !foldersFor(walk, sourceDir, targetDir, *job)) {
            drain();
            job->sourceDir = sourceDir;
            job->targetDir = targetDir;
            write(*job, true);
            return apply(*job);
        }
        job->listedSize = listed.st_size;
        inFlightBytes_ += job->listedSize;
        workers_->post(*job);
        postedAny_ = true;
        inFlight_.push_back(std::move(job));
        // Taken back in order: those done already, then as many as keep the queue and its bytes
        // bounded (a few large files may pass the bound, one a worker).
        while (!inFlight_.empty() && flushError_ == 0 && !cancelled_) {
            const bool full = inFlight_.size() >= maxInFlight_ ||
                              (inFlightBytes_ > kMaxInFlightBytes && inFlight_.size() > workerCount_);
            if (workers_->done(*inFlight_.front())) {
                takeBackFront();
                continue;
            }
            if (!full) break;
            // Waiting for the oldest alone would wake this thread once a file: it waits for the middle
            // one instead and takes back the half before it at once. Not when the workers have not got
            // that far: then the oldest may be one this thread can write itself.
            FileCopy& middle = *inFlight_[inFlight_.size() / 2];
            if (workers_->started(middle) && !awaitDone(middle)) return;
            takeBackFront();
        }
    }

    // Only the permission bits changed (a file made private): the copy takes them, its content left
    // as it is. A drive that keeps no permissions of its own (FAT, exFAT, NTFS as most desktops
    // mount it) shows the same bits whatever it is asked: it is not asked again this run.
    void takePermissions(int targetDir, const char* name, mode_t sourceMode) {
        if (permissionsIgnored_) return;
        const mode_t mode = sourceMode & 0777;
        Fd copy(fs_, fs_.openForReading(targetDir, name));
        if (!copy.valid()) return;
        struct stat after;
        if (fs_.setPermissions(copy.get(), mode) != 0 || fs_.stat(copy.get(), "", after) != 0 ||
            (after.st_mode & 0777) != mode)
            permissionsIgnored_ = true;
    }

    // Before a folder of the walk is entered, `parentDir` its copy's folder: false when the drive takes
    // its name for a file or folder put in place before it in the same folder. Then the two would be
    // one on the drive, the later one's files mixed into the earlier's copy: it is listed instead,
    // and nothing in it is walked.
    bool folderStep(const TreeWalker& walk, int parentDir) {
        const CaseTwins::Entry entry = CaseTwins::entryOf(walk);
        if (parentDir >= 0) {
            for (const auto& job : inFlight_)
                if (job->entry.sameFolderAndKey(entry)) {
                    drain();
                    break;
                }
            if (twins_.takenByEarlier(walk, entry, parentDir)) {
                record(walk, CaseTwins::failureText());
                return false;
            }
        }
        twins_.handled(entry);
        return true;
    }

    // Reports every write still under way, in the walk's order: before anything else reaches the
    // report, and at the end of the walk.
    void drain() {
        while (!inFlight_.empty() && flushError_ == 0 && !cancelled_) takeBackFront();
    }

    bool postedAny() const { return postedAny_; }

    // Whether the workers should start nothing more.
    bool stopping() const { return stopping_.load(std::memory_order_relaxed); }

    // The run was cancelled while the walk waited for the workers: it stops without their outcomes.
    bool cancelled() const { return cancelled_; }

    // Puts what is pending in place once it is on the disk; 0, or the flush's -errno, which is kept.
    int commit() {
        settleBackground();
        if (flushError_ != 0) return flushError_;
        return flushError_ = pending_.commit(
                   [this](const PendingCopies::Copy& copy, int error) {
                       report_.failed.push_back(notPutInPlace(copy, error));
                   },
                   [this](const PendingCopies::Copy& copy, int error) {
                       report_.addFailure(
                           copy.relativePath,
                           L("Không giữ được phiên bản cũ (%@), bản sao đã được thay bằng bản mới", errorText(-error)));
                   });
    }

    // Once every copy is in place: those whose files were still changing get their real times where
    // they can be trusted by now.
    void settle(int sourceFd, int targetFd) { settling_.settle(sourceFd, targetFd); }

    // On a drive that keeps no times: what tells the copies of unchanged files.
    void keepTimesIn(CopyTimesRecord* record) { timesRecord_ = record; }

    // Not 0 once the drive failed to flush: the run cannot go on.
    int flushError() const { return flushError_; }

    // A full batch of new copies is committed beside the walk, once the one before it is settled, so
    // that neither the walk nor the workers wait for the drive to flush. A batch with replacements is
    // committed here, as is every batch of a run without workers.
    void commitFull() {
        if (!background_ || pending_.holdsReplacements()) return (void)commit();
        settleBackground();
        if (flushError_ != 0) return;
        backgroundFailuresAt_ = report_.failed.size();
        background_->start(pending_.takeNewCopies());
    }

    // Takes in the outcome of the commit made beside the walk, waiting for it unless `onlyIfEnded`, as
    // if it had been made where it started: its failures go into the report at that place.
    void settleBackground(bool onlyIfEnded = false) {
        if (!background_ || !background_->started() || (onlyIfEnded && !background_->ended())) return;
        BackgroundCommit::Outcome outcome = background_->finish();
        auto at = report_.failed.begin() + static_cast<std::ptrdiff_t>(backgroundFailuresAt_);
        for (const auto& [copy, error] : outcome.failures)
            at = report_.failed.insert(at, notPutInPlace(copy, error)) + 1;
        if (flushError_ == 0) flushError_ = outcome.flushError;
    }

    // A copy the commit could not put in place: counted when it was written, it never took its place.
    FailedItem notPutInPlace(const PendingCopies::Copy& copy, int error) {
        if (timesRecord_) timesRecord_->forget(copy.relativePath);
        --report_.copied;
        report_.copiedBytes -= copy.size;
        return {copy.relativePath, nameWriteErrorText(copy.relativePath, -error)};
    }

    // An entry the walk could not read: the user is told, as for a file that could not be copied.
    void unreadable(std::string_view relativePath, int error) {
        drain();
        report_.addFailure(relativePath, errorText(-error));
    }
    void unreadableFolder(std::string_view relativePath, int error) {
        drain();
        report_.addFailure(relativePath,
                           L("Thư mục không đọc được, những gì bên trong chưa được sao lưu (%@)", errorText(-error)));
    }

    // Writes the job's file into its copy's folder: on a worker, where nothing but the file system is
    // touched, or (`mayMakeRoom`) on the walk's thread, which alone may free room on the drive.
    void write(FileCopy& job, bool mayMakeRoom) {
        using Outcome = FileCopy::Outcome;
        job.temp.clear();
        // The state the copy is made of: what was opened, not what was listed a moment before.
        Fd input(fs_, fs_.openForReadingWithStat(job.sourceDir, job.name.c_str(), job.before));
        if (!input.valid()) {
            const int error = input.error();
            // Deleted since it was listed: a file the source no longer has, as if never listed.
            return job.answer(error == -ENOENT ? Outcome::vanished : Outcome::failed, error);
        }
        job.settled = isSettled(job.before, job.now);

        if (job.noCopyYet && !unnamedRefused_.load(std::memory_order_relaxed)) {
            Fd unnamed(fs_, fs_.createUnnamed(job.targetDir, 0600));
            if (unnamed.valid()) {
                if (copyUnnamed(job, input.get(), std::move(unnamed))) return;
            } else {
                // Any other failure is the named file's to report, in its own words, below.
                const int error = unnamed.error();
                if (error == -EOPNOTSUPP || error == -EISDIR || error == -EINVAL || error == -ENOSYS)
                    unnamedRefused_.store(true, std::memory_order_relaxed);
            }
        }
        for (bool committed = false;;) {
            job.temp = reserved::newTempName();
            Fd out(fs_, fs_.createExclusive(job.targetDir, job.temp.c_str(), 0600));
            if (!out.valid()) {
                const int error = out.error();
                if (lacksSpace(error)) {
                    if (!mayMakeRoom) return job.answer(Outcome::noRoom);
                    if (makeRoom(committed)) continue;
                }
                return job.answer(Outcome::failedName, error);
            }
            const int result = writeNamed(job, input.get(), std::move(out));
            if (result == 0) break;
            if (lacksSpace(result)) {
                if (!mayMakeRoom) return job.answer(Outcome::noRoom);
                if (makeRoom(committed)) continue;
            }
            if (result != kAnswered) job.answer(Outcome::failed, result);
            return;
        }
        if (job.noCopyYet) job.temp.clear();
        job.answer(Outcome::copied);
    }

private:
    // Opens the entry's folders again for a worker, once per folder. False when they cannot be: the
    // walk's thread then writes the file with its own.
    bool foldersFor(const TreeWalker& walk, int sourceDir, int targetDir, FileCopy& job) {
        if (!folders_ || foldersSerial_ != walk.folderSerial() || foldersDepth_ != walk.depth()) {
            auto folders = std::make_shared<FileCopy::Folders>();
            folders->source = Fd(fs_, fs_.openDirectory(sourceDir, ".", true));
            folders->target = Fd(fs_, fs_.openDirectory(targetDir, ".", true));
            if (!folders->source.valid() || !folders->target.valid()) return false;
            folders_ = std::move(folders);
            foldersSerial_ = walk.folderSerial();
            foldersDepth_ = walk.depth();
        }
        job.folders = folders_;
        job.sourceDir = folders_->source.get();
        job.targetDir = folders_->target.get();
        return true;
    }

    void takeBackFront() {
        FileCopy& front = *inFlight_.front();
        if (front.outOfWorkers) {
            // Given back when the drive filled up: written below, on this thread.
        } else if (workers_->withdraw(front)) {
            front.run();
        } else if (!awaitDone(front)) {
            return;
        }
        std::unique_ptr<FileCopy> job = std::move(inFlight_.front());
        inFlight_.pop_front();
        inFlightBytes_ -= job->listedSize;
        apply(*job);
    }

    // Goes over to writing on this thread alone. What the workers wrote after the file that found the
    // drive full holds room that one thread would not have taken yet: it is removed (a replacement's
    // temporary file, or a new copy named in place a moment ago, where there was none before) and
    // written again in its turn. Otherwise that file could fail for room where one thread would not.
    // False when the run was cancelled meanwhile.
    bool giveBackLaterWrites() {
        using Outcome = FileCopy::Outcome;
        serial_ = true;
        for (const auto& later : inFlight_) {
            if (workers_->withdraw(*later)) {
                later->outOfWorkers = true;
                continue;
            }
            if (!awaitDone(*later)) return false;
            later->outOfWorkers = true;
            if (later->outcome == Outcome::copied) {
                const std::string& written = later->temp.empty() ? later->name : later->temp;
                (void)fs_.remove(later->targetDir, written.c_str());
                later->answer(Outcome::notRun);
            } else if (later->outcome == Outcome::noRoom) {
                later->answer(Outcome::notRun);
            }
        }
        return true;
    }

    // Asked before each outcome and every 20 ms while this thread waits, on this thread (the only one
    // that asks): a cancelled run waits only for the files being written, and starts nothing more.
    bool awaitDone(const FileCopy& job) {
        for (;;) {
            if (isCancelled_ && isCancelled_()) {
                cancelled_ = true;
                stopping_.store(true, std::memory_order_relaxed);
                return false;
            }
            if (workers_->waitFor(job, std::chrono::milliseconds(20))) return true;
        }
    }

    // Turns a write's outcome into the report, on the walk's thread, in the walk's order.
    void apply(FileCopy& job) {
        using Outcome = FileCopy::Outcome;
        if (job.outcome == Outcome::noRoom || (serial_ && job.outcome == Outcome::notRun)) {
            // The drive is full: room is made on this thread only, and the rest of the run copies
            // here, one file after another, so that it ends as it would have without the workers.
            if (!serial_ && !giveBackLaterWrites()) return;
            write(job, true);
        }
        switch (job.outcome) {
            case Outcome::vanished: --report_.scanned; return;
            case Outcome::failed: return report_.addFailure(job.relativePath, errorText(-job.error));
            case Outcome::failedName:
                return report_.addFailure(job.relativePath, nameWriteErrorText(job.relativePath, -job.error));
            case Outcome::changed:
                return report_.addFailure(job.relativePath, L("File đã thay đổi trong lúc đang chép"));
            case Outcome::notRun:
            case Outcome::noRoom: return;  // neither is left once written here
            case Outcome::copied: break;
        }
        const struct timespec provisional = DestinationTimes::provisional(job.before.st_mtim);
        if (job.temp.empty())
            renameTimes_.afterRename(fs_, job.targetDir, job.name.c_str(), provisionalStat(provisional));
        if (!job.temp.empty() || pending_.wanted(job.settled))
            pending_.add({job.relativePath, std::move(job.temp), job.settled ? job.before.st_atim : provisional,
                          job.settled ? job.before.st_mtim : provisional, job.settled, job.before.st_size,
                          job.provisionalCopy});
        if (!job.settled) settling_.add(job.relativePath, job.before);
        if (timesRecord_) {
            if (job.settled)
                timesRecord_->copied(job.relativePath, job.before, job.now);
            else
                timesRecord_->forget(job.relativePath);
        }
        twins_.handled(job.entry);
        ++report_.copied;
        report_.copiedBytes += job.before.st_size;
        // Counted as written: a copy its commit fails to put in place later leaves the report's count,
        // not this one, so that progress never goes back, whenever the commit is made.
        ++written_;
        if (counters_) {
            counters_->copied.store(written_, std::memory_order_relaxed);
            counters_->copiedBytes.fetch_add(job.before.st_size, std::memory_order_relaxed);
        }
        if (progress_) progress_(written_, job.relativePath);
        settleBackground(true);
        if (flushError_ == 0 && pending_.full()) commitFull();
    }

    // Writes the content into the new temporary file `out` (closing it) and, for a new copy, names it.
    // Answers 0, a -errno, or kAnswered once it gave the job its outcome itself. The temporary file is
    // gone on any failure.
    int writeNamed(FileCopy& job, int input, Fd out) {
        // A replacement waits under its temporary name, dated as it will be, beside the old copy; a new
        // copy is named at once but dated provisionally. Either way nothing here passes for a whole copy
        // until the commit, after its content is on the disk.
        const struct stat& before = job.before;
        const struct timespec provisional = DestinationTimes::provisional(before.st_mtim);
        const bool finalNow = !job.noCopyYet && job.settled;
        int result = fs_.copyContent(input, out.get(), before.st_size);
        if (result == 0) {
            fs_.copyAttributes(input, out.get(), before);
            (void)fs_.setTimes(out.get(), finalNow ? before.st_atim : provisional,
                               finalNow ? before.st_mtim : provisional);
        }
        int closed = out.close();
        if (result == 0) result = closed;
        bool changed = false;
        if (result == 0) {
            // A file written to while it was copied would leave a copy of bytes that never existed
            // together, dated as if whole, and every later run would take it for unchanged.
            struct stat after;
            result = fs_.stat(input, "", after);
            changed = result == 0 && !sameSnapshot(before, after);
        }
        bool renaming = false;
        if (result == 0 && !changed && job.noCopyYet) {
            result = fs_.rename(job.targetDir, job.temp.c_str(), job.targetDir, job.name.c_str());
            if (result == 0) result = confirmWrittenName(fs_, job.targetDir, job.name.c_str());
            renaming = true;
        }
        if (result == 0 && !changed) return 0;
        // Removed at once: on a full drive a partly written file would make every later copy fail.
        (void)fs_.remove(job.targetDir, job.temp.c_str());
        if (changed) return job.answer(FileCopy::Outcome::changed), kAnswered;
        if (renaming) return job.answer(FileCopy::Outcome::failedName, result), kAnswered;
        return result;
    }

    // A file with no copy yet, written as a file without a name that gets its name only once it is
    // whole: one change to the folder instead of a create and a rename, and nothing to leave behind
    // when the copy fails or the process stops half-way. False when the file could not be named: the
    // caller then copies it again the way it always did, which reports any failure in its own words
    // (and, for the rest of the run, only named files are made).
    bool copyUnnamed(FileCopy& job, int input, Fd out) {
        using Outcome = FileCopy::Outcome;
        const char* name = job.name.c_str();
        const struct timespec provisional = DestinationTimes::provisional(job.before.st_mtim);
        int result = fs_.copyContent(input, out.get(), job.before.st_size);
        if (result == 0) {
            fs_.copyAttributes(input, out.get(), job.before);
            (void)fs_.setTimes(out.get(), provisional, provisional);
        }
        bool changed = false;
        if (result == 0) {
            struct stat after;
            result = fs_.stat(input, "", after);
            changed = result == 0 && !sameSnapshot(job.before, after);
        }
        const bool linked = result == 0 && !changed && linkInPlace(out.get(), job.targetDir, name);
        // A file never named is gone with its last descriptor.
        const int closed = out.close();
        if (changed) return job.answer(Outcome::changed), true;
        // The named way makes room and tries again.
        if (lacksSpace(result)) return false;
        if (result != 0) return job.answer(Outcome::failed, result), true;
        if (!linked) {
            unnamedRefused_.store(true, std::memory_order_relaxed);
            return false;
        }
        if (closed != 0) {
            // A write-back error reported only now: the name given a moment ago goes again.
            (void)fs_.remove(job.targetDir, name);
            return job.answer(Outcome::failed, closed), true;
        }
        if (int r = confirmWrittenName(fs_, job.targetDir, name); r != 0)
            return job.answer(Outcome::failedName, r), true;
        job.answer(Outcome::copied);
        return true;
    }

    // Room for a copy that did not fit. A drive may be full only of replacements waiting beside their
    // old copies: put in place, they free the old ones (unless those are kept as older versions).
    // Then the older versions give way, the oldest run first. False when nothing more can be freed.
    bool makeRoom(bool& committed) {
        if (isCancelled_ && isCancelled_()) return false;
        if (!committed && pending_.holdsReplacements()) {
            committed = true;
            return commit() == 0;
        }
        return versions_.removeOldest();
    }

    // `at`: the clock when the walk decided on the copy, a moment before it was opened.
    static bool isSettled(const struct stat& st, TimePoint at) { return isSettledAt(st, at); }

    static struct stat provisionalStat(const struct timespec& provisional) {
        struct stat st {};
        st.st_atim = provisional;
        st.st_mtim = provisional;
        return st;
    }

    // Gives the file without a name its final one.
    bool linkInPlace(int out, int targetDir, const char* name) {
        int linked = fs_.linkUnnamed(out, targetDir, name);
        if (linked == -EEXIST) {
            // Something took the name since it was looked at: replace it, as any changed copy is.
            std::string temp = reserved::newTempName();
            linked = fs_.linkUnnamed(out, targetDir, temp.c_str());
            if (linked == 0) {
                linked = fs_.rename(targetDir, temp.c_str(), targetDir, name);
                if (linked != 0) (void)fs_.remove(targetDir, temp.c_str());
            }
        }
        return linked == 0;
    }

    void fail(const TreeWalker& walk, int error) { unreadable(walk.relativePath(), error); }
    // Making a folder, the temporary file or the final name: a drive may refuse the name itself.
    void failWritingName(const TreeWalker& walk, int error) {
        record(walk, nameWriteErrorText(walk.relativePath(), -error));
    }
    void record(const TreeWalker& walk, const std::string& why) {
        drain();
        report_.addFailure(walk.relativePath(), why);
    }

    FileSystem& fs_;
    DirChain& target_;
    BackupReport& report_;
    const RunHooks::Progress& progress_;
    const RunHooks::Now& now_;
    DestinationTimes& times_;
    PendingCopies& pending_;
    RenameTimes& renameTimes_;  // shared with the commit, which renames too
    KindChanges& kinds_;
    Versions& versions_;
    const RunHooks::IsCancelled& isCancelled_;
    RunCounters* counters_;
    CaseTwins twins_;
    SettlingCopies settling_;
    std::atomic<bool> unnamedRefused_ = false;
    std::atomic<bool> stopping_ = false;
    bool cancelled_ = false;
    bool postedAny_ = false;
    bool permissionsIgnored_ = false;
    std::int64_t written_ = 0;  // copies written so far, as progress tells them
    int flushError_ = 0;
    static constexpr int kAnswered = 1;

    // A few files a worker, and a bound on their bytes: enough to keep every worker busy, little for
    // a cancelled run to wait on or a full drive to have taken on.
    static constexpr std::size_t kJobsPerWorker = 16;
    static constexpr std::int64_t kMaxInFlightBytes = std::int64_t{64} << 20;
    std::optional<CopyWorkers> workers_;
    std::optional<BackgroundCommit> background_;  // with the workers only
    std::size_t backgroundFailuresAt_ = 0;        // the report's failures when it started
    std::size_t workerCount_ = 0;
    std::size_t maxInFlight_ = 0;
    std::deque<std::unique_ptr<FileCopy>> inFlight_;
    std::int64_t inFlightBytes_ = 0;
    bool serial_ = false;  // the drive filled up: no more writes on the workers
    std::shared_ptr<const FileCopy::Folders> folders_;
    std::uint64_t foldersSerial_ = 0;
    std::size_t foldersDepth_ = 0;
    CopyTimesRecord* timesRecord_ = nullptr;
};

void FileCopy::run() {
    if (copier->stopping()) return;  // left as never written
    try {
        copier->write(*this, false);
    } catch (...) {
        // Nothing a write throws (memory, the random source) may end the process from a worker.
        answer(Outcome::failed, -EIO);
    }
}

}  // namespace

CopyPassResult copyPass(CopyPassInputs inputs) {
    FileSystem& fs = inputs.fs;
    Fd& source = inputs.source;
    Fd& target = inputs.target;
    const bool targetIsNew = inputs.targetIsNew;
    Versions& versions = inputs.versions;
    const bool keepVersions = inputs.keepVersions;
    const LeaveOut& leaveOut = inputs.leaveOut;
    BackupReport& report = inputs.report;
    const RunHooks::IsCancelled& isCancelled = inputs.isCancelled;
    const std::vector<std::string>& absentDrives = inputs.absentDrives;
    CopyPassResult result;
    if (inputs.buildKeepingSet) result.keeping.emplace();
    // The copy folder itself, which a bind mount can bring inside the source.
    struct stat targetRoot {};
    const bool targetKnown = fs.stat(target.get(), "", targetRoot) == 0;
    DestinationTimes times(fs, Fd(fs, fs.openDirectory(target.get(), ".", true)));
    RenameTimes renameTimes;
    PendingCopies pending(fs, target.get(), onFuse(fs, target.get()), renameTimes, keepVersions ? &versions : nullptr,
                          inputs.copiesPerFlush);
    Fd trashRoot(fs, fs.openDirectory(target.get(), ".", true));
    Fd sourceRoot(fs, fs.openDirectory(source.get(), ".", true));
    KindChanges kinds(fs, trashRoot.get(), inputs.targetPath, report, inputs.targetOwned, versions, keepVersions);
    DirChain copy(fs, std::move(target));
    // Taken out of each listing before its entries are read ahead: what is left out costs its name only.
    // (Made before the read-ahead, whose readers filter the folders they list ahead until they stop.)
    LeaveOutFilter leftOut(fs, leaveOut);
    leftOut.keepItems(BackupReport::kMaxLeftOutListed);
    // The attributes of each folder's entries and of their copies, read ahead on threads of their own.
    // Not the copies in folders this run made: they hold nothing to compare, and reading names ahead
    // in a folder being filled only contends with the copies for its lock.
    std::optional<AttributePrefetcher> prefetcher;
    if (AttributePrefetcher::worthwhile())
        prefetcher.emplace(fs, AttributePrefetcher::kReaders, AttributePrefetcher::alwaysReading(usableCpus()));
    auto isFresh = [&](std::size_t depth) { return depth == 0 ? targetIsNew : copy.made(depth); };
    Copier copier(fs, copy, report, inputs.progress, inputs.now, times, pending, renameTimes, kinds, versions,
                  isCancelled, inputs.copyWorkers, inputs.counters);
    // Read before the walk, written once every copy is in place; a run that stops before leaves the
    // last one, whose copies of files copied since no longer match it.
    std::optional<CopyTimesRecord> timesRecord;
    Fd timesRoot(fs, report.driveShortfalls.times ? fs.openDirectory(trashRoot.get(), ".", true) : -EBADF);
    if (timesRoot.valid()) {
        timesRecord.emplace(targetIsNew ? CopyTimesRecord() : CopyTimesRecord::load(fs, timesRoot.get()));
        copier.keepTimesIn(&*timesRecord);
    }
    TreeWalker walk(fs, std::move(source), [&](std::string_view path, int error) {
        // Gone since it was listed (a cache being cleaned): nothing to back up, and nothing unreadable.
        if (error == -ENOENT) return;
        ++result.scanErrors;
        // Listed like a failed file, it would hide that a whole folder went unread.
        copier.unreadableFolder(path, error);
    });
    walk.onOtherEntry(passedOverRecorder(report));
    filterAndReadAhead(walk, leftOut, prefetcher ? &*prefetcher : nullptr, [&] {
        // Asked as the walk enters a folder, whose copy is the copy chain's deepest level by then.
        const std::size_t depth = copy.depth();
        return isFresh(depth) ? -1 : copy.openFd(depth);
    });
    if (walk.open() != 0) {
        result.stopped = L("Không đọc được thư mục gốc");
        return result;
    }

    std::string key;  // one buffer for every match key of the walk
    while (walk.next()) {
        if (isCancelled && isCancelled()) {
            result.stopped = L("Đã dừng giữa chừng");
            return result;
        }
        // The copy's folders follow the walk: the entry's own folder is the deepest level.
        const std::size_t depth = walk.depth();
        copy.truncate(depth);
        if (depth == 0 && reserved::isVersionsName(walk.name())) {
            // Copied, it would land on the copy folder's own older versions. (A link or a special file
            // of that name was listed as what it is already.)
            const mode_t mode = walk.attributes().st_mode;
            if (walk.statResult() != 0 || S_ISDIR(mode) || S_ISREG(mode))
                report.addPassedOver(walk.relativePath(), PassedOver::Kind::reservedName);
            walk.skipDescendants();
            continue;
        }
        const bool excluded = reserved::isExcludedName(walk.name());
        const bool readable = walk.statResult() == 0;
        const struct stat& st = walk.attributes();
        if (excluded && readable && (S_ISREG(st.st_mode) || reserved::isTempName(walk.name()))) {
            // Never copied: said so. A folder of a temporary name would be taken for a leftover by
            // every clean-up, what it holds removed from the copy as soon as it was copied.
            copier.drain();
            report.addPassedOver(walk.relativePath(), walk.name() == reserved::folderSettingsName
                                                          ? PassedOver::Kind::folderSettings
                                                          : PassedOver::Kind::ownName);
            walk.skipDescendants();
            continue;
        }
        if (result.keeping && !excluded) {
            key.clear();
            appendMatchKey(walk.relativePath(), key);
            result.keeping->insert(key);
        }
        if (walk.isDirectory() && !absentDrives.empty() &&
            std::find(absentDrives.begin(), absentDrives.end(), walk.relativePath()) != absentDrives.end()) {
            // The empty folder of a drive that is not plugged in: its copies stay, and mirroring stops.
            copier.drain();
            ++result.scanErrors;
            report.addFailure(walk.relativePath(), L("Ổ đĩa của thư mục này chưa được gắn"));
            walk.skipDescendants();
            continue;
        }
        if (walk.isDirectory()) {
            if (targetKnown && st.st_dev == targetRoot.st_dev && st.st_ino == targetRoot.st_ino) {
                // The copy folder seen from inside the source: copying it into itself would never end.
                walk.skipDescendants();
                continue;
            }
            if (!excluded && !copier.folderStep(walk, copy.at(depth))) {
                walk.skipDescendants();
                continue;
            }
            const mode_t mode = readable ? copyFolderMode(st.st_mode) : 0;
            copy.push(walk.name(), {}, mode);
            // An excluded folder is not made, but its contents are copied (their folder made then).
            if (!excluded && copy.deepest(true) == -ENOTDIR) {
                // A file where the source now has a folder: it goes, and the folder is made. (Not a
                // link: the run never makes one, and never writes through one.)
                const int parent = copy.at(depth);
                struct stat inTheWay;
                if (parent >= 0 && fs.stat(parent, walk.cName(), inTheWay) == 0 && S_ISREG(inTheWay.st_mode)) {
                    copier.drain();
                    if (!kinds.moveAside(parent, walk.cName(), walk.relativePath())) {
                        // Listed once, with the reason: its files could not land anywhere.
                        walk.skipDescendants();
                        continue;
                    }
                    copy.truncate(depth);
                    copy.push(walk.name(), {}, mode);
                    (void)copy.deepest(true);
                }
            }
        }
        if (excluded) continue;
        if (!readable) {
            if (walk.statResult() == -ENOENT) continue;  // gone since it was listed
            ++result.scanErrors;
            copier.unreadable(walk.relativePath(), walk.statResult());
            continue;
        }
        if (S_ISREG(st.st_mode) && leaveOut.tooLarge(st.st_size)) {
            // Past the job's size limit: left out, though its copy (in the keeping set) stays.
            leftOut.leaveOutTooLarge(walk.relativePath());
            continue;
        }
        if (keepVersions && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) versions.saw(walk.relativePath(), st);
        if (S_ISREG(st.st_mode)) {
            copier.fileStep(walk, isFresh(depth));
            if ((result.flushError = copier.flushError()) != 0) return result;
        }
        if (copier.cancelled()) {
            result.stopped = L("Đã dừng giữa chừng");
            return result;
        }
        // Links are neither copied nor followed; FIFOs, sockets and devices are never opened.
    }
    copier.drain();
    if ((result.flushError = copier.flushError()) != 0) return result;
    // Asked once more where the workers wrote: the walk may have ended before a cancel it did not see.
    if (copier.cancelled() || (copier.postedAny() && isCancelled && isCancelled())) {
        result.stopped = L("Đã dừng giữa chừng");
        return result;
    }
    if ((result.flushError = copier.commit()) != 0) return result;
    if (sourceRoot.valid() && trashRoot.valid()) copier.settle(sourceRoot.get(), trashRoot.get());
    if (timesRecord) (void)timesRecord->save(fs, timesRoot.get());
    report.leftOut = leftOut.leftOut();
    report.leftOutItems = leftOut.items();
    report.topEntries = static_cast<std::int64_t>(leftOut.topEntries());
    report.topLeftOut = static_cast<std::int64_t>(leftOut.topLeftOut());
    if (result.keeping) result.keeping->finish();
    return result;
}

}  // namespace vek
