// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/PendingCopies.h"

#include <cerrno>

#include "core/fs/CopyPath.h"
#include "core/fs/FolderCursor.h"
#include "core/fs/NameReadBack.h"
#include "core/walk/TreeWalker.h"

namespace vek {

namespace {

constexpr long kFuseMagic = 0x65735546;

// A folder flush some drivers do not offer: nothing is lost by its absence.
bool flushNotOffered(int error) { return error == -EINVAL || error == -EOPNOTSUPP || error == -ENOSYS; }

// Where each file is flushed, the copy `present` in `dir` is flushed before `takePlace` gives it its
// name and time (its content on the drive first) and after (the name and time too). Answers 0 or the
// copy's own failure; a failed flush goes to `flushError`.
template <typename TakePlace>
int flushedAround(FileSystem& fs, bool flushEachFile, int dir, const char* present, int& flushError,
                  TakePlace&& takePlace) {
    Fd file;
    if (flushEachFile) {
        file = Fd(fs, fs.openForReading(dir, present));
        if (!file.valid()) return file.error();
        if (int r = fs.syncFile(file.get()); r != 0) return flushError = r;
    }
    if (int r = takePlace(); r != 0) return r;
    if (flushEachFile)
        if (int r = fs.syncFile(file.get()); r != 0) return flushError = r;
    return 0;
}

}  // namespace

bool onFuse(FileSystem& fs, int fd) {
    struct statfs st;
    return fs.statFileSystem(fd, st) == 0 && static_cast<long>(st.f_type) == kFuseMagic;
}

void PendingCopies::discard() {
    if (replacements_ == 0) return;
    FolderCursor folders(fs_, Fd(fs_, fs_.openDirectory(targetFd_, ".", true)));
    for (const Copy& copy : copies_) {
        if (copy.temp.empty()) continue;
        const int dir = folders.enter(splitRelativePath(copy.relativePath).first);
        if (dir >= 0) (void)fs_.remove(dir, copy.temp.c_str());
    }
    folders.leaveAll();
    copies_.clear();
    bytes_ = 0;
    replacements_ = 0;
}

void PendingCopies::add(Copy copy) {
    bytes_ += copy.size;
    if (!copy.temp.empty()) ++replacements_;
    copies_.push_back(std::move(copy));
}

template <typename PutInPlace>
int PendingCopies::commitCopies(const std::vector<Copy>& copies, const Failed& failed, PutInPlace&& putInPlace) const {
    if (copies.empty()) return 0;
    if (!flushEachFile_)
        if (int r = fs_.syncFileSystem(targetFd_); r != 0) return r;
    int flushError = 0;
    {
        // Where files are flushed one by one, so is each folder they were named in, as the commit
        // leaves it: the names are then on the drive too.
        FolderCursor::Leaving flush;
        if (flushEachFile_)
            flush = [&](int fd) {
                if (flushError != 0 || fd < 0) return;
                if (int r = fs_.syncFile(fd); r != 0 && !flushNotOffered(r)) flushError = r;
            };
        FolderCursor folders(fs_, Fd(fs_, fs_.openDirectory(targetFd_, ".", true)), 0, std::move(flush));
        for (const Copy& copy : copies) {
            const auto [folder, leaf] = splitRelativePath(copy.relativePath);
            const std::string name(leaf);
            const int dir = folders.enter(folder);
            if (dir < 0) {
                failed(copy, dir);
                continue;
            }
            if (int r = putInPlace(dir, copy, name.c_str(), flushError); r != 0) failed(copy, r);
            if (flushError != 0) break;
        }
        folders.leaveAll();
    }
    return flushError;
}

int PendingCopies::commit(const Failed& failed, const Failed& notKept) {
    const int error = commitCopies(copies_, failed, [&](int dir, const Copy& copy, const char* name, int& flushError) {
        return copy.temp.empty() ? putNewInPlace(dir, copy, name, flushError)
                                 : putReplacementInPlace(dir, copy, name, flushError, notKept);
    });
    copies_.clear();
    bytes_ = 0;
    replacements_ = 0;
    return error;
}

PendingCopies::NewCopies PendingCopies::takeNewCopies() {
    std::vector<Copy> taken;
    if (replacements_ > 0) return NewCopies(std::move(taken));
    taken.swap(copies_);
    bytes_ = 0;
    return NewCopies(std::move(taken));
}

int PendingCopies::commitNew(const NewCopies& copies, const Failed& failed) const {
    // Const: the way a replacement takes its place, which renames and keeps older versions, cannot be
    // called from here.
    return commitCopies(copies.copies_, failed, [this](int dir, const Copy& copy, const char* name, int& flushError) {
        return putNewInPlace(dir, copy, name, flushError);
    });
}

int PendingCopies::putNewInPlace(int dir, const Copy& copy, const char* name, int& flushError) const {
    return flushedAround(fs_, flushEachFile_, dir, name, flushError, [&] {
        // Like any failure to set a copy's time, only costs a copy at the next run.
        if (copy.settled) (void)fs_.setTimesAt(dir, name, copy.atime, copy.mtime);
        return 0;
    });
}

int PendingCopies::putReplacementInPlace(int dir, const Copy& copy, const char* name, int& flushError,
                                         const Failed& notKept) {
    const char* temp = copy.temp.c_str();
    return flushedAround(fs_, flushEachFile_, dir, temp, flushError, [&] {
        Versions::Replaced replaced;
        if (versions_)
            replaced = versions_->replace(dir, temp, name, copy.relativePath, copy.replacesProvisional);
        else
            replaced.renamed = fs_.rename(dir, temp, dir, name);
        if (replaced.notKept != 0 && notKept) notKept(copy, replaced.notKept);
        if (int r = replaced.renamed; r != 0) {
            (void)fs_.remove(dir, temp);
            return r;
        }
        if (int r = confirmWrittenName(fs_, dir, name); r != 0) return r;
        struct stat times {};
        times.st_atim = copy.atime;
        times.st_mtim = copy.mtime;
        renameTimes_.afterRename(fs_, dir, name, times);
        return 0;
    });
}

}  // namespace vek
