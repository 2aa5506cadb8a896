// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/Uuid.h"
#include "core/fs/FileSystem.h"
#include "core/fs/PosixFileSystem.h"
#include "core/store/RunRecord.h"

namespace vek {

// Each job's recent runs, one file per job in one folder: "<job id>.jsonl", a line per finished run,
// oldest first. A run is appended and synced before append() returns, so a crash loses at most the
// line being written; a damaged line (a write cut short, a hand edit) is passed over when reading,
// never fatal. Past kMaxRuns the file is rewritten with the newest runs through a temporary file
// renamed over it. Beside it, "<job id>.json" keeps the job's marks: when the program first saw the
// job (the job list has no such date), the last day it warned that the job's backups are stale, and
// when the job last made a backup (which outlasts the runs kept, and the job's lastRun that the next
// run overwrites).
class RunHistory {
public:
    static constexpr std::size_t kMaxRuns = 50;

    struct Marks {
        std::optional<TimePoint> firstSeen;
        std::string overdueNotifiedDay;  // as the caller wrote it, e.g. "2026-12-16"; empty: never
        std::optional<TimePoint> lastBackup;

        friend bool operator==(const Marks&, const Marks&) = default;
    };

    // Nothing is created until the first write. Leftover temporary files of a rewrite cut short are
    // removed.
    explicit RunHistory(std::filesystem::path folder, FileSystem& fs = systemFileSystem());

    // $XDG_STATE_HOME when it is an absolute path, else ~/.local/state; then VekBackup/history.
    static std::filesystem::path defaultFolder();

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path runsPath(const Uuid& job) const;
    std::filesystem::path marksPath(const Uuid& job) const;

    // Adds one run: 0, or -errno when it could not be written (the folder cannot be made or opened,
    // the file cannot be read or written).
    int append(const Uuid& job, const RunRecord& record);
    // The runs that can be read, oldest first; none for a job without history.
    std::vector<RunRecord> runs(const Uuid& job) const;
    // The job's runs and marks are gone afterwards (as far as the disk allows).
    void remove(const Uuid& job);

    Marks marks(const Uuid& job) const;
    bool saveMarks(const Uuid& job, const Marks& marks);

private:
    // Opens (making it first, owner only) the folder; holds the -errno on failure.
    Fd openFolder(bool create) const;

    std::filesystem::path folder_;
    FileSystem* fs_;  // a pointer, so that a history can be assigned
};

}  // namespace vek
