// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/run/BackupEngine.h"

#include <fcntl.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "core/base/MatchKey.h"
#include "core/base/ReservedNames.h"
#include "core/base/UsableCpus.h"
#include "core/copy/CopyPass.h"
#include "core/copy/CopyWorkers.h"
#include "core/copy/WalkAhead.h"
#include "core/fs/DriveShortfalls.h"
#include "core/job/DestinationPresent.h"
#include "core/job/TargetMarker.h"
#include "core/lang/Translate.h"
#include "core/leaveout/LeaveOutFilter.h"
#include "core/leaveout/NothingLeft.h"
#include "core/mirror/Mirror.h"
#include "core/versions/Versions.h"
#include "core/walk/TreeWalker.h"

namespace vek {

namespace {

FileSystemError fileSystemError(const std::filesystem::path& path, int error) {
    return FileSystemError(path.string() + ": " + errorText(-error), -error);
}

// Makes the target folder inside the destination and opens it. A link in its place is refused.
// `isNew` tells whether the folder was made just now.
Fd openTarget(FileSystem& fs, const BackupJob& job, bool& isNew) {
    const std::string name = job.name();
    if (name.empty() || name == "." || name == ".." || name == "/") throw fileSystemError(job.target(), -EINVAL);
    Fd destination(fs, fs.openDirectory(AT_FDCWD, job.destination.c_str(), true));
    if (!destination.valid()) throw fileSystemError(job.destination, destination.error());
    int made = fs.makeDirectory(destination.get(), name.c_str(), 0777);
    if (made != 0 && made != -EEXIST) throw fileSystemError(job.target(), made);
    isNew = made == 0;
    Fd target(fs, fs.openDirectory(destination.get(), name.c_str(), false));
    if (!target.valid()) throw fileSystemError(job.target(), target.error());
    return target;
}

// Reads the target's marker, or stamps the folder; answers whether the job owns it.
bool stampTarget(FileSystem& fs, int targetFd, const BackupJob& job) {
    if (auto marker = TargetMarker::contentsOfAt(fs, targetFd)) return !marker->shared;
    std::vector<std::string> names;
    if (fs.listDirectory(targetFd, names) != 0) names.clear();
    // Our own leftovers (an interrupted first run's temporary file) are not someone else's data.
    bool foreign = false;
    for (const auto& n : names)
        if (!reserved::isExcludedName(n) && !reserved::isVersionsName(n)) foreign = true;
    TargetMarker{job.id, foreign}.writeAt(fs, targetFd);
    return !foreign;
}

}  // namespace

unsigned BackupEngine::defaultCopyWorkers() { return CopyWorkers::forThisProcess(); }

void BackupEngine::validate(const BackupJob& job, NewCopy newCopy) const {
    auto isFolder = [this](const std::filesystem::path& path) {
        struct stat st;
        return fs_.statPath(path, st) == 0 && S_ISDIR(st.st_mode);
    };
    if (!isFolder(job.source)) throw BackupError(L("Không thấy thư mục gốc %@", job.source.string()));
    std::filesystem::path shown = job.destination;
    while (shown.has_relative_path() && shown.filename().empty()) shown = shown.parent_path();
    const DriveCheck drive = isFolder(job.destination) ? checkDrive(fs_, job, mounts_) : DriveCheck::absent;
    if (drive == DriveCheck::absent)
        throw BackupError(L("Chưa thấy nơi lưu %@. Nếu là ổ ngoài, hãy cắm ổ vào.", shown.filename().string()));
    const std::string sourceKey = folderKey(job.source);
    const std::string targetKey = folderKey(job.target());
    if (targetKey.starts_with(sourceKey)) throw BackupError(L("Nơi lưu không được nằm bên trong thư mục cần sao lưu."));
    if (sourceKey.starts_with(targetKey)) throw BackupError(L("Thư mục cần sao lưu không được nằm trong nơi lưu."));
    if (auto marker = TargetMarker::contentsOf(job.target(), fs_); marker && marker->jobID != job.id)
        throw BackupError(L("Nơi lưu này đang được dùng cho một việc sao lưu khác."));
    if (newCopy == NewCopy::allowed) return;
    if (drive == DriveCheck::emptyDriveFolder)
        throw DriveQuestion(
            L("Thư mục %@ trống và không có ổ nào được gắn ở đó: có thể ổ chưa được cắm vào. Vẫn chép bản sao vào "
              "ổ đĩa của máy, trong thư mục này?",
              job.destination.string()));
    if (drive == DriveCheck::otherDrive)
        throw DriveQuestion(
            L("Không thấy bản sao đã làm trước đây ở %@: có thể ổ chứa nó chưa được cắm vào. Bắt đầu một bản sao mới "
              "ở đây?",
              job.destination.string()));
}

LeaveOut BackupEngine::leaveOutRules(const BackupJob& job) {
    LeaveOut none;
    none.leaveOutLargerThan(job.leaveOutLargerThan.value_or(0));
    if (!job.leaveOut) return none;
    auto rules = LeaveOut::parse(*job.leaveOut, job.source.string());
    // A list edited by hand past the window's checks: copying what the user meant to leave out would
    // only cost room, but a mirroring run would then take the copies of what it protected for extras.
    if (!rules)
        throw BackupError(L("Danh sách Bỏ qua có dòng không dùng được (dòng %d: %@)",
                            static_cast<std::int64_t>(rules.error().line), rules.error().reason));
    rules->leaveOutLargerThan(job.leaveOutLargerThan.value_or(0));
    return std::move(*rules);
}

void BackupEngine::refuseNothingLeft(const BackupJob& job, const LeaveOut& leaveOut) const {
    // Before anything is written: a run that would copy none of the source is no backup, and a
    // mirroring one would take every copy for an extra.
    Fd source(fs_, fs_.openDirectory(AT_FDCWD, job.source.c_str(), true));
    DirectoryListing listing;
    std::optional<TopLeftOut> top;
    if (source.valid() && fs_.listEntries(source.get(), listing) == 0)
        top = topLeftOut(LeaveOutFilter(fs_, leaveOut), source.get(), listing);
    if (std::string reason = nothingLeftReason(leaveOut, top ? &*top : nullptr); !reason.empty())
        throw BackupError(reason);
}

BackupReport BackupEngine::run(const BackupJob& job, const IsCancelled& isCancelled, const Progress& progress,
                               RunCounters* counters, NewCopy newCopy) const {
    validate(job, newCopy);
    const LeaveOut leaveOut = leaveOutRules(job);
    refuseNothingLeft(job, leaveOut);
    const TimePoint start = now_();
    BackupReport report;
    bool targetIsNew = false;
    Fd target = openTarget(fs_, job, targetIsNew);
    if (counters) counters->firstCopy.store(targetIsNew, std::memory_order_relaxed);
    const bool owned = stampTarget(fs_, target.get(), job);
    report.driveShortfalls = probeDriveShortfalls(fs_, target.get());
    if (auto drive = identifyDrive(fs_, job.target(), mounts_))
        report.driveShortfalls.cachesWrites = cachesWrites(drive->type);

    Fd source(fs_, fs_.openDirectory(AT_FDCWD, job.source.c_str(), true));
    if (!source.valid()) throw BackupError(L("Không đọc được thư mục gốc"));
    // The copy is as private as the source folder: a folder kept to its owner stays so on a shared drive.
    if (struct stat st; fs_.stat(source.get(), "", st) == 0) {
        struct stat copy;
        const mode_t mode = copyFolderMode(st.st_mode);
        if (fs_.stat(target.get(), "", copy) == 0 && (copy.st_mode & 07777) != mode)
            (void)fs_.setPermissions(target.get(), mode);
    }
    Fd targetForWalk(fs_, fs_.openDirectory(target.get(), ".", true));
    if (!targetForWalk.valid()) throw fileSystemError(job.target(), targetForWalk.error());
    const std::vector<std::string> absentDrives = absentMountPointsInside(fs_.resolvePath(job.source), mounts_);
    // Older versions are looked after whether or not the job keeps new ones: those it holds still give
    // way to the copies.
    Versions versions(fs_, target.get(), start, isCancelled);
    // An interrupted run's temporary files may hold as much as its copies: they go before any older
    // version is given up for room.
    versions.setLeftoverCleaner([&] { return cleanTempsAt(target.get(), leaveOut, true); });
    versions.prepare();
    CopyPassResult pass = copyPass({.fs = fs_,
                                    .source = std::move(source),
                                    .target = std::move(targetForWalk),
                                    .targetIsNew = targetIsNew,
                                    .targetOwned = owned,
                                    .buildKeepingSet = job.mirrorDeletions,
                                    .versions = versions,
                                    .keepVersions = job.keepVersions,
                                    .leaveOut = leaveOut,
                                    .report = report,
                                    .isCancelled = isCancelled,
                                    .progress = progress,
                                    .now = now_,
                                    .targetPath = job.target(),
                                    .absentDrives = absentDrives,
                                    .copyWorkers = copyWorkers_,
                                    .copiesPerFlush = copiesPerFlush_,
                                    .counters = counters,
                                    .trashOwner = trashOwner_});
    if (pass.stopped) throw BackupError(*pass.stopped);
    if (pass.flushError != 0) throw fileSystemError(job.target(), pass.flushError);

    if (job.mirrorDeletions) {
        // The Trash records each item by the copy folder's path. A drive pulled during the walk leaves
        // that path naming something else (the empty mount point, another drive): the run made no
        // backup there, and moves nothing to the Trash.
        struct stat written, named;
        if (int r = fs_.stat(target.get(), "", written); r != 0) throw fileSystemError(job.target(), r);
        int r = fs_.stat(AT_FDCWD, job.target().c_str(), named);
        if (r == 0 && (named.st_dev != written.st_dev || named.st_ino != written.st_ino)) r = -ENODEV;
        if (r != 0) throw fileSystemError(job.target(), r);
        Mirror(fs_, trashOwner_)
            .apply(job, target.get(), owned, pass.scanErrors, *pass.keeping, leaveOut, report,
                   job.keepVersions ? &versions : nullptr);
    }
    versions.thin(now_());
    versions.finish(report.versions);
    cleanTempsAt(target.get(), leaveOut);
    // Everything the run wrote is on stable storage before it reports (the copies were, before they
    // took their names and times; this is for those, the mirror's moves and the clean-up). Any failure here (a
    // write-back error, a drive turned read-only under the run) means copies counted above may not be on the drive:
    // that is no success to report.
    if (int synced = fs_.syncFileSystem(target.get()); synced != 0) throw fileSystemError(job.target(), synced);
    return report;
}

std::string BackupEngine::folderKey(const std::filesystem::path& path) const {
    std::string text = fs_.resolvePath(path).string();
    if (text.empty() || text.back() != '/') text += '/';
    return matchKey(text);
}

void BackupEngine::cleanTemps(const std::filesystem::path& target) const {
    Fd fd(fs_, fs_.openDirectory(AT_FDCWD, target.c_str(), false));
    if (fd.valid()) cleanTempsAt(fd.get());
}

bool BackupEngine::cleanTempsAt(int targetFd, const LeaveOut& leaveOut, bool othersOnly) const {
    Fd root(fs_, fs_.openDirectory(targetFd, ".", true));
    if (!root.valid()) return false;
    // Only names matter here: no entry's attributes are read, folders are told by the listing's types;
    // the next folders are listed ahead on other threads.
    LeaveOutFilter leftOut(fs_, leaveOut);
    std::optional<FolderReadAhead> readAhead;
    if (FolderReadAhead::worthwhile())
        readAhead.emplace(fs_, FolderReadAhead::kReaders, FolderReadAhead::alwaysReading(usableCpus()),
                          FolderReadAhead::Reads::names);
    TreeWalker walk(fs_, std::move(root), {}, TreeWalker::Attributes::onDemand);
    filterAndReadAhead(walk, leftOut, readAhead ? &*readAhead : nullptr, [] { return -1; });
    if (walk.open() != 0) return false;
    bool removed = false;
    while (walk.next()) {
        if (walk.depth() == 0 && reserved::isVersionsName(walk.name())) {
            // Its own leftovers are finished by the versions themselves, when the folder is opened anyway.
            walk.skipDescendants();
            continue;
        }
        if (!reserved::isTempName(walk.name())) continue;
        walk.skipDescendants();
        if (othersOnly && reserved::isOwnTempName(walk.name())) continue;
        int parent = walk.parentFd();
        if (parent >= 0 && fs_.remove(parent, walk.cName()) == 0) removed = true;
    }
    return removed;
}

}  // namespace vek
