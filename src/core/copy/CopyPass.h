// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/fs/Fd.h"
#include "core/fs/FileSystem.h"
#include "core/job/BackupReport.h"
#include "core/job/RunCounters.h"
#include "core/job/RunHooks.h"
#include "core/leaveout/LeaveOut.h"
#include "core/mirror/KeepingSet.h"
#include "core/mirror/TrashOwner.h"
#include "core/versions/Versions.h"

namespace vek {

// What the walk of the source leaves for the phases after it.
struct CopyPassResult {
    std::int64_t scanErrors = 0;
    // Built only for a job that mirrors deletions: other runs keep no state per source file.
    std::optional<KeepingSet> keeping;
    // Not 0 when the drive failed to flush the copies: the walk stopped, and no copy of the run can
    // be trusted to be on it.
    int flushError = 0;
    // Why the walk ended before the source did (the source cannot be walked, the run was cancelled),
    // in the user's words: the run ends with it, and nothing else above holds.
    std::optional<std::string> stopped;
};

// What one copy pass is given. The references are the run's, and outlive the pass.
struct CopyPassInputs {
    FileSystem& fs;
    Fd source;  // the source folder, walked
    Fd target;  // the copy folder, owned by the pass from here on
    // The run has just made the target folder, so nothing in it can be unchanged.
    bool targetIsNew = false;
    // The marker says the target is the job's alone; otherwise nothing in it is removed.
    bool targetOwned = false;
    // The job mirrors deletions: the pass hands back the keeping set the mirror needs.
    bool buildKeepingSet = false;
    // Makes room when a copy lacks it and, with `keepVersions`, keeps the copies replaced.
    Versions& versions;
    bool keepVersions = false;
    // What the job leaves out, besides folders tagged as caches; never walked, never counted.
    const LeaveOut& leaveOut;
    BackupReport& report;
    const RunHooks::IsCancelled& isCancelled;
    const RunHooks::Progress& progress;
    const RunHooks::Now& now;
    // Names the target folder in the Trash's records of copies whose kind changed, and
    // `trashOwner` whose Trash takes them.
    const std::filesystem::path& targetPath;
    // Folders below the source where a drive should be mounted and is not; each is an unreadable
    // entry, never an empty folder.
    const std::vector<std::string>& absentDrives;
    // Threads that write the copies while the walk goes on; 1 writes them on the walk's own. The
    // report is the same either way, in the same order.
    unsigned copyWorkers = 1;
    // Copies flushed to the drive at once, at most (0: PendingCopies' usual number).
    std::size_t copiesPerFlush = 0;
    // When given, follows the walk, for a reader on another thread.
    RunCounters* counters = nullptr;
    const TrashOwner& trashOwner;
};

// Walks the source once and copies new and changed files into the target through temporary files.
CopyPassResult copyPass(CopyPassInputs inputs);

// The permission bits of a copy's folder: the source folder's, except that the owner always keeps
// read, write and search, so the run can still fill it.
inline mode_t copyFolderMode(mode_t sourceMode) { return (sourceMode & 0777) | 0700; }

}  // namespace vek
