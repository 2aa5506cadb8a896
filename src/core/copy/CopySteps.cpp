// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/CopySteps.h"

#include <string>
#include <utility>

#include "core/copy/CopyDecision.h"
#include "core/fs/DriveNames.h"
#include "core/fs/ErrorText.h"
#include "core/lang/Translate.h"

namespace vek {

using Outcome = FileCopy::Outcome;

CopySteps::CopySteps(const Parts& parts, unsigned workers) : parts_(parts) {
    if (workers > 1)
        results_.emplace(workers, kFilesPerWorker, kMaxInFlightBytes, parts_.isCancelled, parts_.writing.stopping);
}

CopySteps::~CopySteps() {
    // Written by a worker but never taken back by the walk's thread (the run stopped): a replacement's
    // temporary file must not stay.
    if (results_)
        results_->abandon([this](const FileCopy& copy) {
            if (copy.outcome == Outcome::copied && !copy.temp.empty())
                (void)parts_.fs.remove(copy.targetDir, copy.temp.c_str());
        });
    // Nor those the walk's thread reported but never committed. (A commit leaves nothing.)
    parts_.pending.discard();
}

void CopySteps::fileStep(TreeWalker& walk, bool fresh) {
    BackupReport& report = parts_.report;
    const struct stat& listed = walk.attributes();
    ++report.scanned;
    if (parts_.counters) parts_.counters->scanned.store(report.scanned, std::memory_order_relaxed);
    const char* name = walk.cName();
    const CaseTwins::Entry entry = CaseTwins::entryOf(walk);

    int targetDir = parts_.target.deepest(true);
    if (targetDir >= 0) {
        drainIfWaiting(entry);
        if (parts_.twins.takenByEarlier(walk, entry, targetDir)) {
            record(walk, CaseTwins::failureText());
            return;
        }
    }
    // In a folder the run just made, the write still looks at the name as it puts the file in place.
    CopyDecision decision{.noCopyYet = fresh};
    if (targetDir >= 0 && !fresh) {
        decision = decideCopy(parts_.fs, walk, targetDir, parts_.times, parts_.timesRecord);
        if (decision.verdict == CopyDecision::Verdict::permissionsChanged)
            takePermissions(targetDir, name, listed.st_mode);
        if (decision.verdict != CopyDecision::Verdict::copy) {
            parts_.twins.handled(entry);
            return;  // unchanged
        }
    }
    if (targetDir < 0) {
        failWritingName(walk, targetDir);
        return;
    }

    int sourceDir = walk.parentFd();
    if (sourceDir < 0) {
        fail(walk, sourceDir);
        return;
    }
    bool noCopyYet = decision.noCopyYet;
    if (!noCopyYet) {
        // A folder where the source now has a file: it goes, or the file could never take its name.
        struct stat existing;
        if (parts_.fs.stat(targetDir, name, existing) == 0 && S_ISDIR(existing.st_mode)) {
            drain();
            if (!parts_.kinds.moveAside(targetDir, name, walk.relativePath())) return;
            noCopyYet = true;
        }
    }

    auto copy = std::make_unique<FileCopy>();
    copy->writing = &parts_.writing;
    copy->name = name;
    copy->relativePath = walk.relativePath();
    copy->entry = entry;
    copy->noCopyYet = noCopyYet;
    copy->provisionalCopy = decision.provisionalCopy;
    copy->now = parts_.now();
    if (!results_ || serial_ || !foldersFor(walk, sourceDir, targetDir, *copy)) {
        drain();
        copy->sourceDir = sourceDir;
        copy->targetDir = targetDir;
        writeHere(*copy);
        apply(*copy);
        return;
    }
    results_->post(std::move(copy), listed.st_size);
    takeBackWithinBound();
}

// Only the permission bits changed (a file made private): the copy takes them, its content left as it
// is. A drive that keeps no permissions of its own (FAT, exFAT, NTFS as most desktops mount it) shows
// the same bits whatever it is asked: it is not asked again this run.
void CopySteps::takePermissions(int targetDir, const char* name, mode_t sourceMode) {
    if (permissionsIgnored_) return;
    FileSystem& fs = parts_.fs;
    const mode_t mode = sourceMode & 0777;
    Fd copy(fs, fs.openForReading(targetDir, name));
    if (!copy.valid()) return;
    struct stat after;
    if (fs.setPermissions(copy.get(), mode) != 0 || fs.stat(copy.get(), "", after) != 0 ||
        (after.st_mode & 0777) != mode)
        permissionsIgnored_ = true;
}

bool CopySteps::folderStep(const TreeWalker& walk, int parentDir) {
    const CaseTwins::Entry entry = CaseTwins::entryOf(walk);
    if (parentDir >= 0) {
        drainIfWaiting(entry);
        if (parts_.twins.takenByEarlier(walk, entry, parentDir)) {
            record(walk, CaseTwins::failureText());
            return false;
        }
    }
    parts_.twins.handled(entry);
    return true;
}

// An earlier spelling still being written decides this one's fate when it lands.
void CopySteps::drainIfWaiting(const CaseTwins::Entry& entry) {
    if (results_ && results_->anyWaiting([&entry](const FileCopy& copy) { return copy.entry.sameFolderAndKey(entry); }))
        drain();
}

void CopySteps::drain() {
    if (!results_) return;
    while (!results_->empty() && parts_.commits.flushError() == 0 && !results_->cancelled()) {
        std::unique_ptr<FileCopy> done = results_->takeFront();
        if (done) apply(*done);
    }
}

// The walk's thread takes back, in order, the writes done already, then as many as keep the files
// waiting and their bytes bounded.
void CopySteps::takeBackWithinBound() {
    while (parts_.commits.flushError() == 0 && !results_->cancelled()) {
        std::unique_ptr<FileCopy> done = results_->nextWithinBound();
        if (!done) return;
        apply(*done);
    }
}

void CopySteps::unreadable(std::string_view relativePath, int error) {
    drain();
    parts_.report.addFailure(relativePath, errorText(-error));
}

void CopySteps::unreadableFolder(std::string_view relativePath, int error) {
    drain();
    parts_.report.addFailure(relativePath,
                             L("Thư mục không đọc được, những gì bên trong chưa được sao lưu (%@)", errorText(-error)));
}

// Opens the entry's folders again for a worker, once per folder. False when they cannot be: the walk's
// thread then writes the file with its own.
bool CopySteps::foldersFor(const TreeWalker& walk, int sourceDir, int targetDir, FileCopy& copy) {
    FileSystem& fs = parts_.fs;
    if (!folders_ || foldersSerial_ != walk.folderSerial() || foldersDepth_ != walk.depth()) {
        auto folders = std::make_shared<FileCopy::Folders>();
        folders->source = Fd(fs, fs.openDirectory(sourceDir, ".", true));
        folders->target = Fd(fs, fs.openDirectory(targetDir, ".", true));
        if (!folders->source.valid() || !folders->target.valid()) return false;
        folders_ = std::move(folders);
        foldersSerial_ = walk.folderSerial();
        foldersDepth_ = walk.depth();
    }
    copy.folders = folders_;
    copy.sourceDir = folders_->source.get();
    copy.targetDir = folders_->target.get();
    return true;
}

// Goes over to writing on the walk's thread alone. What the workers wrote after the file that found
// the drive full holds room that one thread would not have taken yet: it is removed (a replacement's
// temporary file, or a new copy named in place a moment ago, where there was none before) and written
// again in its turn. Otherwise that file could fail for room where one thread would not. False when
// the run was cancelled meanwhile.
bool CopySteps::giveBackLaterWrites() {
    serial_ = true;
    return results_->takeAllFromWorkers([this](FileCopy& later) {
        if (later.outcome == Outcome::copied) {
            const std::string& written = later.temp.empty() ? later.name : later.temp;
            (void)parts_.fs.remove(later.targetDir, written.c_str());
            later.answer(Outcome::notRun);
        } else if (later.outcome == Outcome::noRoom) {
            later.answer(Outcome::notRun);
        }
    });
}

void CopySteps::apply(FileCopy& copy) {
    if (copy.outcome == Outcome::noRoom || (serial_ && copy.outcome == Outcome::notRun)) {
        // The drive is full: the walk's thread alone makes room, and copies the rest of the run itself,
        // one file after another, so that it ends as it would have without the workers.
        if (!serial_ && !giveBackLaterWrites()) return;
        writeHere(copy);
    }
    if (parts_.sink.take(copy)) parts_.commits.afterCopy();
}

// The write a worker makes, on the walk's thread, which may make room between its tries.
void CopySteps::writeHere(FileCopy& copy) {
    Fd source = startCopy(parts_.writing, copy);
    if (!source.valid()) return;
    WriteOutcome named = tryNamedCopy(parts_.fs, copy, source.get());
    for (bool committed = false; named.lackedRoom && freeRoom(committed);)
        named = tryNamedCopy(parts_.fs, copy, source.get());
    finishNamedCopy(copy, named);
}

// Room for a copy that did not fit. A drive may be full only of replacements waiting beside their old
// copies: put in place, they free the old ones (unless those are kept as older versions). Then the
// older versions give way, the oldest run first. False when nothing more can be freed.
bool CopySteps::freeRoom(bool& committed) {
    if (parts_.isCancelled && parts_.isCancelled()) return false;
    if (!committed && parts_.pending.holdsReplacements()) {
        committed = true;
        return parts_.commits.commit() == 0;
    }
    return parts_.versions.removeOldest();
}

void CopySteps::fail(const TreeWalker& walk, int error) { unreadable(walk.relativePath(), error); }

// Making a folder, the temporary file or the final name: a drive may refuse the name itself.
void CopySteps::failWritingName(const TreeWalker& walk, int error) {
    record(walk, nameWriteErrorText(walk.relativePath(), -error));
}

void CopySteps::record(const TreeWalker& walk, const std::string& why) {
    drain();
    parts_.report.addFailure(walk.relativePath(), why);
}

}  // namespace vek
