// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/FileSystem.h"
#include "core/engine/KeepingSet.h"
#include "core/engine/MountTable.h"
#include "core/engine/Records.h"

namespace vek {

// One backup of one job, from the checks before it to the clean-up after it. Holds nothing but the
// file system it works through, so one engine may serve any number of runs, one at a time per thread.
class BackupEngine {
public:
    using IsCancelled = std::function<bool()>;
    // Called after each successful copy with the number copied so far and the path below the source.
    using Progress = std::function<void(std::int64_t copied, const std::string& relativePath)>;
    // The clock that tells a file changed moments ago from one at rest.
    using Now = std::function<TimePoint()>;

    // `mounts` tells a drive listed in the system's mount table from the empty folder it leaves behind.
    explicit BackupEngine(FileSystem& fs = systemFileSystem(), const MountTable& mounts = systemMountTable(),
                          Now now = &Clock::now)
        : fs_(fs), mounts_(mounts), now_(std::move(now)) {}

    // Runs the job to its end and answers its report. Throws BackupError (checks, unreadable source,
    // cancellation) or FileSystemError (the target folder cannot be made); a raised error replaces
    // the report. What the run wrote is on stable storage when it returns.
    BackupReport run(const BackupJob& job, const IsCancelled& isCancelled = {}, const Progress& progress = {}) const;

    // The checks made before every run and when a job is added; throws BackupError.
    void validate(const BackupJob& job) const;
    // What makes two paths the same folder, or one lie inside the other, for every check that asks:
    // links resolved as far as the path exists, a closing "/" (so "Doc" is not the start of "Doc2"),
    // then the match key (letter case and composed accents do not tell folders apart).
    std::string folderKey(const std::filesystem::path& path) const;
    // The table the checks consult; the controller asks the same one whether a destination is present.
    const MountTable& mountTable() const { return mounts_; }

    // Removes every temporary item anywhere below the target; reports nothing.
    void cleanTemps(const std::filesystem::path& target) const;
    void cleanTempsAt(int targetFd) const;

    // An item of the copy whose path is not in the keeping set: a file, or a folder with all in it.
    struct Extra {
        std::filesystem::path relative;  // below the copy folder
        std::int64_t files = 1;          // the files in it (a folder without any counts as one)
    };
    // The extra items of the copy folder open at `targetFd`, in walk order; an extra folder is one
    // item. Excluded names, unreadable entries and, at the root of a drive, its trash folders never are.
    std::vector<Extra> findExtras(int targetFd, const KeepingSet& keeping) const;
    // Moves each item to the Trash of its file system, counting in `report` the files moved and those
    // that stayed. A failed item stays where it is: nothing is ever deleted outright. Each item's
    // folder is opened again from `targetFd` without following links, so a link planted in the copy
    // since it was walked can make a move fail, never redirect it. `targetPath` names the folder in
    // the Trash's records.
    void trash(const std::vector<Extra>& items, int targetFd, const std::filesystem::path& targetPath,
               BackupReport& report) const;

    // Canonical composition, then the locale-independent full lower case; non-UTF-8 bytes kept.
    static std::string matchKey(std::string_view text);
    // The same, appended to `out`: a caller that reuses one buffer allocates nothing per key.
    static void appendMatchKey(std::string_view text, std::string& out);
    // ".vekbackup-" + UUID, or ".vekbackup-tmp-" + UUID.
    static bool isTempName(std::string_view name);
    // Names a walk passes over: ".DS_Store", the marker, temporary names.
    static bool isExcludedName(std::string_view name);

private:
    void mirror(const BackupJob& job, int targetFd, bool owned, const struct CopyPassResult& pass,
                BackupReport& report) const;

    FileSystem& fs_;
    const MountTable& mounts_;
    Now now_;
};

}  // namespace vek
