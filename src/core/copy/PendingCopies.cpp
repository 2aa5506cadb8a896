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

int PendingCopies::commit(const Failed& failed, const Failed& notKept) {
    const int flushError = commitCopies(copies_, failed, notKept);
    copies_.clear();
    bytes_ = 0;
    replacements_ = 0;
    return flushError;
}

std::vector<PendingCopies::Copy> PendingCopies::takeNewCopies() {
    std::vector<Copy> taken;
    if (replacements_ > 0) return taken;
    taken.swap(copies_);
    bytes_ = 0;
    return taken;
}

int PendingCopies::commitNew(const std::vector<Copy>& copies, const Failed& failed) const {
    return commitCopies(copies, failed, {});
}

int PendingCopies::commitCopies(const std::vector<Copy>& copies, const Failed& failed, const Failed& notKept) const {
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
            if (int r = putInPlace(dir, copy, name.c_str(), flushError, notKept); r != 0) failed(copy, r);
            if (flushError != 0) break;
        }
        folders.leaveAll();
    }
    return flushError;
}

int PendingCopies::putInPlace(int dir, const Copy& copy, const char* name, int& flushError,
                              const Failed& notKept) const {
    const char* present = copy.temp.empty() ? name : copy.temp.c_str();
    Fd file;
    if (flushEachFile_) {
        file = Fd(fs_, fs_.openForReading(dir, present));
        if (!file.valid()) return file.release();
        if (int r = fs_.syncFile(file.get()); r != 0) return flushError = r;
    }
    if (!copy.temp.empty()) {
        Versions::Replaced replaced;
        if (versions_)
            replaced = versions_->replace(dir, present, name, copy.relativePath, copy.replacesProvisional);
        else
            replaced.renamed = fs_.rename(dir, present, dir, name);
        if (replaced.notKept != 0 && notKept) notKept(copy, replaced.notKept);
        if (int r = replaced.renamed; r != 0) {
            (void)fs_.remove(dir, present);
            return r;
        }
        if (int r = confirmWrittenName(fs_, dir, name); r != 0) return r;
        struct stat times {};
        times.st_atim = copy.atime;
        times.st_mtim = copy.mtime;
        renameTimes_.afterRename(fs_, dir, name, times);
    } else if (copy.settled) {
        // Like any failure to set a copy's time, only costs a copy at the next run.
        (void)fs_.setTimesAt(dir, name, copy.atime, copy.mtime);
    }
    if (flushEachFile_)
        if (int r = fs_.syncFile(file.get()); r != 0) return flushError = r;
    return 0;
}

}  // namespace vek
