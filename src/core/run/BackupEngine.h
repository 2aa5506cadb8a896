// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fs/FileSystem.h"
#include "core/fs/MountTable.h"
#include "core/fs/PosixFileSystem.h"
#include "core/job/BackupError.h"
#include "core/job/BackupJob.h"
#include "core/job/BackupReport.h"
#include "core/job/RunCounters.h"
#include "core/job/RunHooks.h"
#include "core/leaveout/LeaveOut.h"
#include "core/mirror/KeepingSet.h"
#include "core/mirror/TrashOwner.h"

namespace vek {

// One backup of one job, from the checks before it to the clean-up after it. Holds nothing but the
// file system it works through, so one engine may serve any number of runs, one at a time per thread.
class BackupEngine {
public:
    // Whether a run may start a new copy where the job's drive may not be (a leftover drive folder,
    // another drive than the copy's): only when the user was asked and said so.
    enum class NewCopy { askFirst, allowed };

    using IsCancelled = RunHooks::IsCancelled;
    using Progress = RunHooks::Progress;
    using Now = RunHooks::Now;

    // `mounts` tells a drive listed in the system's mount table from the empty folder it leaves behind.
    // `copyWorkers`: threads that write copies beside the walk (1: the walk writes them itself).
    // `copiesPerFlush`: new or changed copies a run flushes to the drive at once, at most (0: the usual
    // number, large enough that a flush is rare). `trashOwner`: whose Trash takes what the runs move
    // out of the copy (an extra item of a mirroring job, a copy whose source changed kind).
    explicit BackupEngine(FileSystem& fs = systemFileSystem(), const MountTable& mounts = systemMountTable(),
                          Now now = &Clock::now, unsigned copyWorkers = defaultCopyWorkers(),
                          std::size_t copiesPerFlush = 0, TrashOwner trashOwner = TrashOwner::ofThisProcess())
        : fs_(fs),
          mounts_(mounts),
          now_(std::move(now)),
          copyWorkers_(copyWorkers),
          copiesPerFlush_(copiesPerFlush),
          trashOwner_(std::move(trashOwner)) {}

    // Runs the job to its end and answers its report. Throws BackupError (checks, unreadable source,
    // cancellation) or FileSystemError (the target folder cannot be made); a raised error replaces
    // the report. What the run wrote is on stable storage when it returns.
    // `counters`, when given, follows the run as it goes, for a reader on another thread. A
    // DriveQuestion when the copy would go where the drive may not be and `newCopy` is askFirst.
    BackupReport run(const BackupJob& job, const IsCancelled& isCancelled = {}, const Progress& progress = {},
                     RunCounters* counters = nullptr, NewCopy newCopy = NewCopy::askFirst) const;

    // The copy workers of an engine made without a number: CopyWorkers::forThisProcess (out of line,
    // so that this header does not bring the workers' threads to everyone who starts a run).
    static unsigned defaultCopyWorkers();

    // The checks made before every run and when a job is added; throws BackupError (a DriveQuestion
    // last of all, when every other check passed).
    void validate(const BackupJob& job, NewCopy newCopy = NewCopy::askFirst) const;
    // The job's patterns; a BackupError when one cannot be used.
    static LeaveOut leaveOutRules(const BackupJob& job);
    // Throws when the rules leave nothing of the source to copy.
    void refuseNothingLeft(const BackupJob& job, const LeaveOut& leaveOut) const;
    // What makes two paths the same folder, or one lie inside the other, for every check that asks:
    // links resolved as far as the path exists, a closing "/" (so "Doc" is not the start of "Doc2"),
    // then the match key (letter case and composed accents do not tell folders apart).
    std::string folderKey(const std::filesystem::path& path) const;
    // The file system the runs work through.
    FileSystem& fileSystem() const { return fs_; }
    // The table the checks consult; the controller asks the same one whether a destination is present.
    const MountTable& mountTable() const { return mounts_; }

    // Removes every temporary item anywhere below the target; reports nothing.
    void cleanTemps(const std::filesystem::path& target) const;
    // What `leaveOut` leaves out is not looked through: the runs write nothing there. With
    // `othersOnly`, what this process is writing stays (a clean-up in the middle of a run). Answers
    // whether anything was removed.
    bool cleanTempsAt(int targetFd, const LeaveOut& leaveOut = {}, bool othersOnly = false) const;

private:
    FileSystem& fs_;
    const MountTable& mounts_;
    Now now_;
    unsigned copyWorkers_;
    std::size_t copiesPerFlush_;
    TrashOwner trashOwner_;
};

}  // namespace vek
