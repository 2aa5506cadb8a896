// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/fs/FileSystem.h"
#include "core/fs/FolderCursor.h"
#include "core/job/BackupReport.h"
#include "core/job/JobTime.h"
#include "core/job/RunFiles.h"
#include "core/versions/RenameTimes.h"
#include "core/versions/VersionsIndex.h"

namespace vek {

// The older versions of one job's copies during one run: `<copy folder>/.vekbackup-versions/<run>/`,
// one folder per run that replaced something, holding each replaced copy at its path below the copy
// folder. Versions only ever use room the copies do not need: the oldest run folders go first when a
// copy lacks space. Everything here is done with renames and links on the drive, never by copying
// data, and the folder is opened only when something is kept, removed or thinned: a run that changes
// nothing reads the index beside it and no more.
class Versions {
public:
    using IsCancelled = std::function<bool()>;

    // The outcome of a replacement: `renamed` is the replacement's own (0 or -errno, as a plain rename
    // would answer), `notKept` why the old copy could not be kept (0 when it was, or there was none).
    struct Replaced {
        int renamed = 0;
        int notKept = 0;
    };

    // `targetFd` (not owned) is the copy folder; `start` names the run's folder.
    Versions(FileSystem& fs, int targetFd, TimePoint start, IsCancelled isCancelled = {});
    ~Versions();
    Versions(const Versions&) = delete;
    Versions& operator=(const Versions&) = delete;

    // Before the walk: finishes what an interrupted run left, then, while the drive has less free space
    // than the larger of 5 % of its size and 1 GiB, removes the oldest run folders, never the newest.
    void prepare();
    // Puts the file `temp` in place of the copy `name` in `dir` (at `relativePath` below the copy
    // folder), keeping the copy it replaces. Wherever the drive allows, `name` holds the old copy or
    // the new one at every moment; where it does not, the old copy is in the run folder before `name`
    // is given to the new one. With `unlessSame`, an old copy of the very content of the new one is
    // not kept.
    Replaced replace(int dir, const char* temp, const char* name, std::string_view relativePath,
                     bool unlessSame = false);
    // Moves an item of the copy into the run folder at the same path: for the mirror where no Trash
    // can be used, and for a copy whose source changed kind. Answers 0 or -errno (then the item stays
    // where it is). `keptFiles` and `keptBytes`: what the report counts as kept by the move.
    int moveIn(std::string_view relativePath, std::int64_t keptFiles = 0, std::int64_t keptBytes = 0);
    // Removes the oldest run folder to make room for a copy (this run's own too, last); false when no
    // version is left to remove, or the run was cancelled. The first call may free room by the
    // leftovers' clean-up instead (see setLeftoverCleaner).
    bool removeOldest();
    // What interrupted runs left on the drive goes before any version gives way for room: `clean`
    // removes it (never this run's own files) and answers whether it removed anything. Called once a run.
    void setLeftoverCleaner(std::function<bool()> clean) { cleanLeftovers_ = std::move(clean); }
    // At the end of a run that made a backup: merges old run folders into one per day, then per week.
    void thin(TimePoint now);
    // A folder or regular file the walk found in the source. What the run found is written beside
    // its run folder when it keeps one, so that the folder can be given back as the run found it.
    void saw(std::string_view relativePath, const struct stat& st) { found_.add(relativePath, st); }
    // Writes the index if anything changed and tells the report what the run kept, removed and left.
    void finish(VersionsReport& report);

    static constexpr std::int64_t kMinFreeBytes = std::int64_t{1} << 30;

private:
    enum class Method { link, exchange, twoRenames };

    int openFolder(bool create);
    void reconcile();
    bool pickRunName();
    // removeOldest for a version: never this run's own folder, which the version is to go into.
    bool removeOlder();
    bool cleanLeftovers();
    // Whether `temp` and `name` in `dir` hold the same `size` bytes.
    bool sameFile(int dir, const char* temp, const char* name, std::int64_t size);
    int runFolder(std::string_view parent);
    void count(const std::string& runName);
    // A run folder removed for room, counted in the report.
    bool removeRunForRoom(std::string runName);  // by value too
    bool remove(std::string runName);            // by value: the index entry it names goes
    int removeTree(int dirfd, const char* name, int depth);
    bool merge(int from, int to, int depth);
    void save();
    void writeFoundList();
    bool cancelled() const { return isCancelled_ && isCancelled_(); }

    FileSystem& fs_;
    int targetFd_;
    TimePoint start_;
    IsCancelled isCancelled_;
    VersionsIndex index_;
    bool indexRead_ = false;
    bool folderExists_ = false;
    bool dirty_ = false;
    Fd folder_;  // the versions folder, once opened
    bool reconciled_ = false;
    std::string runName_;
    std::unique_ptr<FolderCursor> run_;  // inside this run's folder, once it is made
    Method method_ = Method::link;
    RenameTimes times_;  // for versions renamed into place, on drives whose renames reset times
    VersionsReport counts_;
    bool recountRun_ = false;  // an item was moved in whole: this run's folder is counted at the end
    std::function<bool()> cleanLeftovers_;
    bool leftoversCleaned_ = false;
    RunFilesRecorder found_;
};

}  // namespace vek
