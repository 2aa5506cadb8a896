// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/FaultyFileSystem.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace vek::test {

int FaultyFileSystem::check(Op op, const std::string& name) {
    ++counts_[static_cast<int>(op)];
    auto it = faults_.find({op, name});
    return it == faults_.end() ? 0 : -it->second;
}

bool FaultyFileSystem::listsOtherwise(int fd) const {
    if (!shown_) return false;
    std::error_code ec;
    const std::string folder = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string() + "/";
    return !ec && folder.compare(0, shownBelow_.size(), shownBelow_) == 0;
}

void FaultyFileSystem::giveBack(int dirfd, const char* name) {
    struct stat st;
    if (capacity_ >= 0 && ForwardingFileSystem::stat(dirfd, name, st) == 0 && S_ISREG(st.st_mode))
        used_ = std::max<std::int64_t>(0, used_ - st.st_size);
}

int FaultyFileSystem::openDirectory(int dirfd, const char* name, bool followLink) {
    if (int e = check(Op::openDirectory, name)) return e;
    return ForwardingFileSystem::openDirectory(dirfd, name, followLink);
}

int FaultyFileSystem::listDirectory(int fd, std::vector<std::string>& names) {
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

int FaultyFileSystem::makeDirectory(int dirfd, const char* name, mode_t mode) {
    if (int e = check(Op::makeDirectory, name)) return e;
    return ForwardingFileSystem::makeDirectory(dirfd, name, mode);
}

int FaultyFileSystem::openForReading(int dirfd, const char* name) {
    if (int e = check(Op::openForReading, name)) return e;
    int fd = ForwardingFileSystem::openForReading(dirfd, name);
    if (fd >= 0) {
        std::lock_guard guard(openedLock_);
        openedForReading_[fd] = name;
    }
    return fd;
}

int FaultyFileSystem::createExclusive(int dirfd, const char* name, mode_t mode) {
    if (int e = check(Op::createExclusive, name)) return e;
    return ForwardingFileSystem::createExclusive(dirfd, name, mode);
}

int FaultyFileSystem::createUnnamed(int dirfd, mode_t mode) {
    if (int e = check(Op::createUnnamed, "")) return e;
    int fd = ForwardingFileSystem::createUnnamed(dirfd, mode);
    if (fd >= 0) {
        std::lock_guard guard(openedLock_);
        unnamed_[fd] = 0;
    }
    return fd;
}

int FaultyFileSystem::linkUnnamed(int fd, int dirfd, const char* name) {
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
        std::lock_guard guard(openedLock_);
        auto it = openedForReading_.find(from);
        if (it != openedForReading_.end()) name = it->second;
    }
    if (int e = check(Op::copyContent, name)) return e;
    std::lock_guard guard(openedLock_);
    auto unnamed = unnamed_.find(to);
    if (capacity_ >= 0 && used_ + length > capacity_) {
        (void)ForwardingFileSystem::copyContent(from, to, capacity_ - used_);
        if (unnamed != unnamed_.end()) unnamed->second += capacity_ - used_;
        used_ = capacity_;
        return -ENOSPC;
    }
    if (unnamed != unnamed_.end()) unnamed->second += length;
    used_ += length;
    return ForwardingFileSystem::copyContent(from, to, length);
}

int FaultyFileSystem::rename(int fromDir, const char* fromName, int toDir, const char* toName) {
    if (int e = check(Op::rename, toName)) return e;
    giveBack(toDir, toName);
    return ForwardingFileSystem::rename(fromDir, fromName, toDir, toName);
}

int FaultyFileSystem::remove(int dirfd, const char* name) {
    if (int e = check(Op::remove, name)) return e;
    giveBack(dirfd, name);
    return ForwardingFileSystem::remove(dirfd, name);
}

int FaultyFileSystem::closeFile(int fd) {
    {
        std::lock_guard guard(openedLock_);
        openedForReading_.erase(fd);
        // A file closed without a name is gone, and so are its bytes.
        if (auto unnamed = unnamed_.find(fd); unnamed != unnamed_.end()) {
            used_ = std::max<std::int64_t>(0, used_ - unnamed->second);
            unnamed_.erase(unnamed);
        }
    }
    return ForwardingFileSystem::closeFile(fd);
}

int FaultyFileSystem::readFile(int dirfd, const char* name, std::string& bytes) {
    if (int e = check(Op::readFile, name)) return e;
    return ForwardingFileSystem::readFile(dirfd, name, bytes);
}

int FaultyFileSystem::writeFileAtomically(int dirfd, const char* name, std::string_view bytes) {
    if (int e = check(Op::writeFile, name)) return e;
    return ForwardingFileSystem::writeFileAtomically(dirfd, name, bytes);
}

int FaultyFileSystem::syncFileSystem(int fd) {
    if (int e = check(Op::syncFileSystem, "")) return e;
    return ForwardingFileSystem::syncFileSystem(fd);
}

int FaultyFileSystem::writeNewFile(int dirfd, const char* name, std::string_view bytes, mode_t mode) {
    if (int e = check(Op::writeNewFile, name)) return e;
    return ForwardingFileSystem::writeNewFile(dirfd, name, bytes, mode);
}

int FaultyFileSystem::moveToTrash(int dirfd, const char* name, int filesDir, const char* trashName) {
    if (int e = check(Op::moveToTrash, name)) return e;
    return ForwardingFileSystem::moveToTrash(dirfd, name, filesDir, trashName);
}

}  // namespace vek::test
