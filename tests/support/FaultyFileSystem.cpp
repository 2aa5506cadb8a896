// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/FaultyFileSystem.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace vek::test {

// Puts injected errors in front of the real file system and keeps count of copied bytes to imitate
// a full drive. The overrides ask this method first, directly or through checkOpened, which turns
// a descriptor into the name it was opened under; it counts the call and answers 0 or a negative
// errno. A fault keeps the real operation from running, except in closeFile, which closes anyway.
// The names of descriptors, the bytes of unnamed files and the used total are shared between
// threads and change under openedLock_.
int FaultyFileSystem::check(Op op, const std::string& name) {
    ++counts_[static_cast<int>(op)];
    // A fault set for every name wins over one set for this name. Errors are stored positive and
    // answered negative: a stored 5 comes back as -5, a stored 0 means no fault.
    if (const int error = everywhere_[static_cast<int>(op)].load()) return -error;
    auto it = faults_.find({op, name});
    return it == faults_.end() ? 0 : -it->second;
}

// A descriptor that is not in names_ goes by "", so a fault set for "" reaches it too. The name is
// copied out under the lock, because another thread may erase the entry.
int FaultyFileSystem::checkOpened(Op op, int fd) {
    std::string name;
    {
        std::lock_guard guard(openedLock_);
        if (auto it = names_.find(fd); it != names_.end()) name = it->second;
    }
    return check(op, name);
}

int FaultyFileSystem::opened(int fd, const char* name) {
    if (fd >= 0) {
        std::lock_guard guard(openedLock_);
        // Assigning replaces an older entry, since the system hands out the number of a closed
        // descriptor again.
        names_[fd] = name;
    }
    return fd;
}

bool FaultyFileSystem::listsOtherwise(int fd) const {
    if (!shown_) return false;
    std::error_code ec;
    // The slash added here lets the drive's own root match and keeps a sibling out: with "/mnt/a/"
    // as the prefix, "/mnt/a" matches as "/mnt/a/", but "/mnt/ab/" does not.
    const std::string folder = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string() + "/";
    return !ec && folder.compare(0, shownBelow_.size(), shownBelow_) == 0;
}

// Must run before the entry is removed or replaced, because the size comes from the entry itself.
// A file with a second hard link gives nothing back, as its content lives on under the other name.
void FaultyFileSystem::giveBack(int dirfd, const char* name) {
    struct stat st;
    // The base class's stat is called by name so that this lookup is neither counted nor made to
    // fail.
    if (capacity_ >= 0 && ForwardingFileSystem::stat(dirfd, name, st) == 0 && S_ISREG(st.st_mode) && st.st_nlink <= 1) {
        std::lock_guard guard(openedLock_);
        // Held at 0, because a file that was not copied through this object was not added to
        // used_.
        used_ = std::max<std::int64_t>(0, used_ - st.st_size);
    }
}

int FaultyFileSystem::openDirectory(int dirfd, const char* name, bool followLink) {
    if (int e = check(Op::openDirectory, name)) return e;
    return opened(ForwardingFileSystem::openDirectory(dirfd, name, followLink), name);
}

int FaultyFileSystem::listDirectory(int fd, std::vector<std::string>& names) {
    // Listings are checked under "", not under the name the descriptor was opened with.
    if (int e = check(Op::listDirectory, "")) return e;
    const int result = ForwardingFileSystem::listDirectory(fd, names);
    if (listsOtherwise(fd))
        for (auto& name : names) name = shown_(name);
    return result;
}

int FaultyFileSystem::listEntries(int fd, DirectoryListing& listing) {
    if (int e = check(Op::listDirectory, "")) return e;
    const int result = ForwardingFileSystem::listEntries(fd, listing);
    if (listsOtherwise(fd)) {
        // The copy is needed because the listing is emptied and refilled with the shown names;
        // each entry keeps its type.
        DirectoryListing real = listing;
        listing.clear();
        for (std::size_t i = 0; i < real.size(); ++i) listing.add(shown_(std::string(real.name(i))), real.type(i));
    }
    return result;
}

int FaultyFileSystem::stat(int dirfd, const char* name, struct stat& st) {
    if (int e = check(Op::stat, name)) return e;
    return ForwardingFileSystem::stat(dirfd, name, st);
}

int FaultyFileSystem::statFileSystem(int fd, struct statfs& st) {
    if (int e = checkOpened(Op::statFileSystem, fd)) return e;
    return ForwardingFileSystem::statFileSystem(fd, st);
}

int FaultyFileSystem::statPath(const std::filesystem::path& path, struct stat& st) {
    if (int e = check(Op::statPath, path.string())) return e;
    return ForwardingFileSystem::statPath(path, st);
}

std::filesystem::path FaultyFileSystem::resolvePath(const std::filesystem::path& path) {
    // There is no error to return here, so any fault, whatever its errno, gives the path back
    // tidied as text only, with links left unresolved.
    if (check(Op::resolvePath, path.string()) != 0) return path.lexically_normal();
    return ForwardingFileSystem::resolvePath(path);
}

int FaultyFileSystem::makeDirectory(int dirfd, const char* name, mode_t mode) {
    if (int e = check(Op::makeDirectory, name)) return e;
    return ForwardingFileSystem::makeDirectory(dirfd, name, mode);
}

int FaultyFileSystem::openForReading(int dirfd, const char* name) {
    if (int e = check(Op::openForReading, name)) return e;
    return opened(ForwardingFileSystem::openForReading(dirfd, name), name);
}

int FaultyFileSystem::createExclusive(int dirfd, const char* name, mode_t mode) {
    if (int e = check(Op::createExclusive, name)) return e;
    return opened(ForwardingFileSystem::createExclusive(dirfd, name, mode), name);
}

int FaultyFileSystem::createUnnamed(int dirfd, mode_t mode) {
    if (int e = check(Op::createUnnamed, "")) return e;
    int fd = ForwardingFileSystem::createUnnamed(dirfd, mode);
    if (fd >= 0) {
        std::lock_guard guard(openedLock_);
        names_[fd] = "";
        // Starts a byte count for this file, which copyContent raises and closeFile gives back if
        // the file was not linked.
        unnamed_[fd] = 0;
    }
    return fd;
}

int FaultyFileSystem::linkUnnamed(int fd, int dirfd, const char* name) {
    if (int e = check(Op::linkUnnamed, name)) return e;
    // names_ is left as it is: later faults on this descriptor still go by "", not by the new
    // name.
    int result = ForwardingFileSystem::linkUnnamed(fd, dirfd, name);
    if (result == 0) {
        // Its bytes now belong to a named file: removing or replacing that gives them back.
        std::lock_guard guard(openedLock_);
        unnamed_.erase(fd);
    }
    return result;
}

int FaultyFileSystem::copyContent(int from, int to, std::int64_t length) {
    std::string name;
    {
        // This lock ends with its block: the mutex is not recursive and is taken again below.
        std::lock_guard guard(openedLock_);
        auto it = names_.find(from);
        if (it != names_.end()) name = it->second;
    }
    if (int e = check(Op::copyContent, name)) return e;
    // Held through the copy, so two threads cannot both claim the same remaining space.
    std::lock_guard guard(openedLock_);
    auto unnamed = unnamed_.find(to);
    // With a capacity of 100 and 80 used, a copy of 30 writes 20, sets the total to 100 and fails
    // with ENOSPC.
    if (capacity_ >= 0 && used_ + length > capacity_) {
        (void)ForwardingFileSystem::copyContent(from, to, capacity_ - used_);
        if (unnamed != unnamed_.end()) unnamed->second += capacity_ - used_;
        used_ = capacity_;
        return -ENOSPC;
    }
    if (unnamed != unnamed_.end()) unnamed->second += length;
    // Counted even without a limit, so a limit set later includes what was copied before it.
    used_ += length;
    return ForwardingFileSystem::copyContent(from, to, length);
}

int FaultyFileSystem::setPermissions(int fd, mode_t mode) {
    if (int e = checkOpened(Op::setPermissions, fd)) return e;
    return ForwardingFileSystem::setPermissions(fd, mode);
}

int FaultyFileSystem::setTimes(int fd, const struct timespec& atime, const struct timespec& mtime) {
    if (int e = checkOpened(Op::setTimes, fd)) return e;
    return ForwardingFileSystem::setTimes(fd, atime, mtime);
}

int FaultyFileSystem::setTimesAt(int dirfd, const char* name, const struct timespec& atime,
                                 const struct timespec& mtime) {
    if (int e = check(Op::setTimesAt, name)) return e;
    return ForwardingFileSystem::setTimesAt(dirfd, name, atime, mtime);
}

int FaultyFileSystem::rename(int fromDir, const char* fromName, int toDir, const char* toName) {
    if (int e = check(Op::rename, toName)) return e;
    // Asked before the rename, while the name still leads to the file about to be replaced.
    giveBack(toDir, toName);
    return ForwardingFileSystem::rename(fromDir, fromName, toDir, toName);
}

int FaultyFileSystem::remove(int dirfd, const char* name) {
    if (int e = check(Op::remove, name)) return e;
    giveBack(dirfd, name);
    return ForwardingFileSystem::remove(dirfd, name);
}

int FaultyFileSystem::closeFile(int fd) {
    // Looked up before the entry is erased, or a fault set for the file's name would not be found.
    const int fault = checkOpened(Op::closeFile, fd);
    {
        std::lock_guard guard(openedLock_);
        // Erased before the real close: once the number is free, another thread's open may get it,
        // and its new entry would be the one erased.
        names_.erase(fd);
        // A file closed without a name is gone, and so are its bytes.
        if (auto unnamed = unnamed_.find(fd); unnamed != unnamed_.end()) {
            used_ = std::max<std::int64_t>(0, used_ - unnamed->second);
            unnamed_.erase(unnamed);
        }
    }
    const int closed = ForwardingFileSystem::closeFile(fd);
    // An injected fault hides the result of the real close.
    return fault != 0 ? fault : closed;
}

int FaultyFileSystem::readFile(int dirfd, const char* name, std::string& bytes) {
    if (int e = check(Op::readFile, name)) return e;
    return ForwardingFileSystem::readFile(dirfd, name, bytes);
}

int FaultyFileSystem::readLink(int dirfd, const char* name, std::string& target) {
    if (int e = check(Op::readLink, name)) return e;
    return ForwardingFileSystem::readLink(dirfd, name, target);
}

// These bytes do not count toward the capacity; copyContent alone adds to the used total.
int FaultyFileSystem::writeFileAtomically(int dirfd, const char* name, std::string_view bytes, mode_t mode) {
    if (int e = check(Op::writeFile, name)) return e;
    return ForwardingFileSystem::writeFileAtomically(dirfd, name, bytes, mode);
}

int FaultyFileSystem::appendFile(int dirfd, const char* name, std::string_view bytes, mode_t mode) {
    if (int e = check(Op::appendFile, name)) return e;
    return ForwardingFileSystem::appendFile(dirfd, name, bytes, mode);
}

int FaultyFileSystem::syncFileSystem(int fd) {
    // Goes by "", unlike syncFile, which uses the descriptor's name.
    if (int e = check(Op::syncFileSystem, "")) return e;
    return ForwardingFileSystem::syncFileSystem(fd);
}

int FaultyFileSystem::syncFile(int fd) {
    if (int e = checkOpened(Op::syncFile, fd)) return e;
    return ForwardingFileSystem::syncFile(fd);
}

int FaultyFileSystem::writeNewFile(int dirfd, const char* name, std::string_view bytes, mode_t mode) {
    if (int e = check(Op::writeNewFile, name)) return e;
    return ForwardingFileSystem::writeNewFile(dirfd, name, bytes, mode);
}

// The file keeps its bytes when it moves, so nothing is given back.
int FaultyFileSystem::moveToTrash(int dirfd, const char* name, int filesDir, const char* trashName) {
    if (int e = check(Op::moveToTrash, name)) return e;
    return ForwardingFileSystem::moveToTrash(dirfd, name, filesDir, trashName);
}

int FaultyFileSystem::renameNoReplace(int fromDir, const char* fromName, int toDir, const char* toName) {
    if (int e = check(Op::renameNoReplace, toName)) return e;
    return ForwardingFileSystem::renameNoReplace(fromDir, fromName, toDir, toName);
}

int FaultyFileSystem::exchange(int dirA, const char* nameA, int dirB, const char* nameB) {
    // Both files survive an exchange, so the used total stays the same.
    if (int e = check(Op::exchange, nameB)) return e;
    return ForwardingFileSystem::exchange(dirA, nameA, dirB, nameB);
}

int FaultyFileSystem::link(int fromDir, const char* fromName, int toDir, const char* toName) {
    if (int e = check(Op::link, toName)) return e;
    return ForwardingFileSystem::link(fromDir, fromName, toDir, toName);
}

}  // namespace vek::test
