// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/CopyPipeline.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/base/MatchKey.h"
#include "core/base/ReservedNames.h"
#include "core/base/UsableCpus.h"
#include "core/copy/PassedOverRecorder.h"
#include "core/copy/WalkAhead.h"
#include "core/lang/Translate.h"

namespace vek {

namespace {

// The attributes of each folder's entries and of their copies, read ahead on threads of their own.
// Not the copies in folders this run made: they hold nothing to compare, and reading names ahead in a
// folder being filled only contends with the copies for its lock.
std::optional<FolderReadAhead> makeReadAhead(FileSystem& fs) {
    if (!FolderReadAhead::worthwhile()) return std::nullopt;
    return std::optional<FolderReadAhead>(std::in_place, fs, FolderReadAhead::kReaders,
                                          FolderReadAhead::alwaysReading(usableCpus()));
}

std::optional<CopyTimesRecord> timesRecordAt(FileSystem& fs, const Fd& root, bool targetIsNew) {
    if (!root.valid()) return std::nullopt;
    return targetIsNew ? CopyTimesRecord() : CopyTimesRecord::load(fs, root.get());
}

}  // namespace

CopyPipeline::CopyPipeline(CopyPassInputs inputs)
    : in_(std::move(inputs)),
      targetKnown_(in_.fs.stat(in_.target.get(), "", targetRoot_) == 0),
      times_(in_.fs, Fd(in_.fs, in_.fs.openDirectory(in_.target.get(), ".", true))),
      pending_(in_.fs, in_.target.get(), onFuse(in_.fs, in_.target.get()), renameTimes_,
               in_.keepVersions ? &in_.versions : nullptr, in_.copiesPerFlush),
      trashRoot_(in_.fs, in_.fs.openDirectory(in_.target.get(), ".", true)),
      sourceRoot_(in_.fs, in_.fs.openDirectory(in_.source.get(), ".", true)),
      kinds_(in_.fs, trashRoot_.get(), in_.targetPath, in_.report, in_.targetOwned, in_.versions, in_.keepVersions,
             in_.trashOwner),
      copy_(in_.fs, std::move(in_.target)),
      leftOut_(in_.fs, in_.leaveOut),
      readAhead_(makeReadAhead(in_.fs)),
      writing_(in_.fs),
      twins_(in_.fs),
      settling_(in_.fs, in_.now, in_.isCancelled),
      timesRoot_(in_.fs, in_.report.driveShortfalls.times ? in_.fs.openDirectory(trashRoot_.get(), ".", true) : -EBADF),
      timesRecord_(timesRecordAt(in_.fs, timesRoot_, in_.targetIsNew)),
      commits_(pending_, in_.report, timesRecord_ ? &*timesRecord_ : nullptr, in_.copyWorkers > 1),
      sink_({.fs = in_.fs,
             .report = in_.report,
             .renameTimes = renameTimes_,
             .pending = pending_,
             .settling = settling_,
             .twins = twins_,
             .progress = in_.progress,
             .counters = in_.counters,
             .timesRecord = timesRecord_ ? &*timesRecord_ : nullptr}),
      steps_({.fs = in_.fs,
              .target = copy_,
              .report = in_.report,
              .times = times_,
              .pending = pending_,
              .kinds = kinds_,
              .versions = in_.versions,
              .isCancelled = in_.isCancelled,
              .now = in_.now,
              .writing = writing_,
              .twins = twins_,
              .commits = commits_,
              .sink = sink_,
              .timesRecord = timesRecord_ ? &*timesRecord_ : nullptr,
              .counters = in_.counters},
             in_.copyWorkers),
      walk_(in_.fs, std::move(in_.source), [this](std::string_view path, int error) {
          // Gone since it was listed (a cache being cleaned): nothing to back up, and nothing unreadable.
          if (error == -ENOENT) return;
          ++result_.scanErrors;
          // Listed like a failed file, it would hide that a whole folder went unread.
          steps_.unreadableFolder(path, error);
      }) {
    if (in_.buildKeepingSet) result_.keeping.emplace();
    // Before the walk's thread hands the readers any folder to filter (they wait for the walk's first).
    leftOut_.keepItems(BackupReport::kMaxLeftOutListed);
    walk_.onOtherEntry(passedOverRecorder(in_.report));
    filterAndReadAhead(walk_, leftOut_, readAhead_ ? &*readAhead_ : nullptr, [this] {
        // Asked on the walk's thread as it enters a folder, whose copy is the copy chain's deepest
        // level by then.
        const std::size_t depth = copy_.depth();
        return fresh(depth) ? -1 : copy_.openFd(depth);
    });
}

CopyPassResult CopyPipeline::stop(std::string why) {
    result_.stopped = std::move(why);
    return std::move(result_);
}

CopyPassResult CopyPipeline::run() {
    FileSystem& fs = in_.fs;
    BackupReport& report = in_.report;
    if (walk_.open() != 0) return stop(L("Không đọc được thư mục gốc"));

    std::string key;  // one buffer for every match key of the walk
    while (walk_.next()) {
        if (in_.isCancelled && in_.isCancelled()) return stop(L("Đã dừng giữa chừng"));
        // The copy's folders follow the walk: the entry's own folder is the deepest level.
        const std::size_t depth = walk_.depth();
        copy_.truncate(depth);
        if (depth == 0 && reserved::isVersionsName(walk_.name())) {
            // Copied, it would land on the copy folder's own older versions. (A link or a special file
            // of that name was listed as what it is already.)
            const mode_t mode = walk_.attributes().st_mode;
            if (walk_.statResult() != 0 || S_ISDIR(mode) || S_ISREG(mode))
                report.addPassedOver(walk_.relativePath(), PassedOver::Kind::reservedName);
            walk_.skipDescendants();
            continue;
        }
        const bool excluded = reserved::isExcludedName(walk_.name());
        const bool readable = walk_.statResult() == 0;
        const struct stat& st = walk_.attributes();
        if (excluded && readable && (S_ISREG(st.st_mode) || reserved::isTempName(walk_.name()))) {
            // Never copied: said so. A folder of a temporary name would be taken for a leftover by
            // every clean-up, what it holds removed from the copy as soon as it was copied.
            steps_.drain();
            report.addPassedOver(walk_.relativePath(), walk_.name() == reserved::folderSettingsName
                                                           ? PassedOver::Kind::folderSettings
                                                           : PassedOver::Kind::ownName);
            walk_.skipDescendants();
            continue;
        }
        if (result_.keeping && !excluded) {
            key.clear();
            appendMatchKey(walk_.relativePath(), key);
            result_.keeping->insert(key);
        }
        if (walk_.isDirectory() && !in_.absentDrives.empty() &&
            std::find(in_.absentDrives.begin(), in_.absentDrives.end(), walk_.relativePath()) !=
                in_.absentDrives.end()) {
            // The empty folder of a drive that is not plugged in: its copies stay, and mirroring stops.
            steps_.drain();
            ++result_.scanErrors;
            report.addFailure(walk_.relativePath(), L("Ổ đĩa của thư mục này chưa được gắn"));
            walk_.skipDescendants();
            continue;
        }
        if (walk_.isDirectory()) {
            if (targetKnown_ && st.st_dev == targetRoot_.st_dev && st.st_ino == targetRoot_.st_ino) {
                // The copy folder seen from inside the source: copying it into itself would never end.
                walk_.skipDescendants();
                continue;
            }
            if (!excluded && !steps_.folderStep(walk_, copy_.at(depth))) {
                walk_.skipDescendants();
                continue;
            }
            const mode_t mode = readable ? copyFolderMode(st.st_mode) : 0;
            copy_.push(walk_.name(), {}, mode);
            // An excluded folder is not made, but its contents are copied (their folder made then).
            if (!excluded && copy_.deepest(true) == -ENOTDIR) {
                // A file where the source now has a folder: it goes, and the folder is made. (Not a
                // link: the run never makes one, and never writes through one.)
                const int parent = copy_.at(depth);
                struct stat inTheWay;
                if (parent >= 0 && fs.stat(parent, walk_.cName(), inTheWay) == 0 && S_ISREG(inTheWay.st_mode)) {
                    steps_.drain();
                    if (!kinds_.moveAside(parent, walk_.cName(), walk_.relativePath())) {
                        // Listed once, with the reason: its files could not land anywhere.
                        walk_.skipDescendants();
                        continue;
                    }
                    copy_.truncate(depth);
                    copy_.push(walk_.name(), {}, mode);
                    (void)copy_.deepest(true);
                }
            }
        }
        if (excluded) continue;
        if (!readable) {
            if (walk_.statResult() == -ENOENT) continue;  // gone since it was listed
            ++result_.scanErrors;
            steps_.unreadable(walk_.relativePath(), walk_.statResult());
            continue;
        }
        if (S_ISREG(st.st_mode) && in_.leaveOut.tooLarge(st.st_size)) {
            // Past the job's size limit: left out, though its copy (in the keeping set) stays.
            leftOut_.leaveOutTooLarge(walk_.relativePath());
            continue;
        }
        if (in_.keepVersions && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
            in_.versions.saw(walk_.relativePath(), st);
        if (S_ISREG(st.st_mode)) {
            steps_.fileStep(walk_, fresh(depth));
            result_.flushError = commits_.flushError();
            if (result_.flushError != 0) return std::move(result_);
        }
        if (steps_.cancelled()) return stop(L("Đã dừng giữa chừng"));
        // Links are neither copied nor followed; FIFOs, sockets and devices are never opened.
    }
    return done();
}

// The walk has ended: what is still being written is reported, the copies are committed, and those
// whose files were still changing take their own times where they can be trusted by now.
CopyPassResult CopyPipeline::done() {
    steps_.drain();
    result_.flushError = commits_.flushError();
    if (result_.flushError != 0) return std::move(result_);
    // Asked once more where the workers wrote: the walk may have ended before a cancel it did not see.
    if (steps_.cancelled() || (steps_.postedAny() && in_.isCancelled && in_.isCancelled()))
        return stop(L("Đã dừng giữa chừng"));
    result_.flushError = commits_.commit();
    if (result_.flushError != 0) return std::move(result_);
    if (sourceRoot_.valid() && trashRoot_.valid()) settling_.settle(sourceRoot_.get(), trashRoot_.get());
    if (timesRecord_) (void)timesRecord_->save(in_.fs, timesRoot_.get());
    BackupReport& report = in_.report;
    report.leftOut = leftOut_.leftOut();
    report.leftOutItems = leftOut_.items();
    report.topEntries = static_cast<std::int64_t>(leftOut_.topEntries());
    report.topLeftOut = static_cast<std::int64_t>(leftOut_.topLeftOut());
    if (result_.keeping) result_.keeping->finish();
    return std::move(result_);
}

}  // namespace vek
