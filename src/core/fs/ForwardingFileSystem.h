// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/fs/FileSystem.h"
#include "core/fs/PosixFileSystem.h"

namespace vek {

// Passes every call to another file system (the real one by default). Wrappers derive from it and
// override only the calls they count, hold or make fail.
class ForwardingFileSystem : public FileSystem {
public:
    // Keeps a reference, so the inner file system must outlive this object. Given another
    // ForwardingFileSystem by its own type, the copy constructor is chosen instead, and both then
    // share one inner; pass it as a FileSystem& to stack them.
    explicit ForwardingFileSystem(FileSystem& inner = systemFileSystem()) : inner_(inner) {}

    int openDirectory(int dirfd, const char* name, bool followLink) override {
        return inner_.openDirectory(dirfd, name, followLink);
    }
    int listDirectory(int fd, std::vector<std::string>& names) override { return inner_.listDirectory(fd, names); }
    // Forwarded although the base has a version: that one would go through listDirectory and
    // report each type as DT_UNKNOWN. A wrapper that overrides listDirectory alone therefore does
    // not see these calls.
    int listEntries(int fd, DirectoryListing& listing) override { return inner_.listEntries(fd, listing); }
    int stat(int dirfd, const char* name, struct stat& st) override { return inner_.stat(dirfd, name, st); }
    int statPath(const std::filesystem::path& path, struct stat& st) override { return inner_.statPath(path, st); }
    std::filesystem::path resolvePath(const std::filesystem::path& path) override { return inner_.resolvePath(path); }
    int statFileSystem(int fd, struct statfs& st) override { return inner_.statFileSystem(fd, st); }
    int makeDirectory(int dirfd, const char* name, mode_t mode) override {
        return inner_.makeDirectory(dirfd, name, mode);
    }
    // openForReadingWithStat is not forwarded: the base version runs on this object and calls its
    // openForReading, stat and, after a failed stat, closeFile. A wrapper that overrides one of
    // these is thus reached by that path too.
    int openForReading(int dirfd, const char* name) override { return inner_.openForReading(dirfd, name); }
    int createExclusive(int dirfd, const char* name, mode_t mode) override {
        return inner_.createExclusive(dirfd, name, mode);
    }
    // Without this and linkUnnamed below, the base would answer -EOPNOTSUPP even where the inner
    // file system can make unnamed files.
    int createUnnamed(int dirfd, mode_t mode) override { return inner_.createUnnamed(dirfd, mode); }
    int linkUnnamed(int fd, int dirfd, const char* name) override { return inner_.linkUnnamed(fd, dirfd, name); }
    int copyContent(int from, int to, std::int64_t length) override { return inner_.copyContent(from, to, length); }
    void copyAttributes(int from, int to, const struct stat& st) override { inner_.copyAttributes(from, to, st); }
    int setPermissions(int fd, mode_t mode) override { return inner_.setPermissions(fd, mode); }
    int setTimes(int fd, const struct timespec& atime, const struct timespec& mtime) override {
        return inner_.setTimes(fd, atime, mtime);
    }
    int setTimesAt(int dirfd, const char* name, const struct timespec& atime, const struct timespec& mtime) override {
        return inner_.setTimesAt(dirfd, name, atime, mtime);
    }
    int rename(int fromDir, const char* fromName, int toDir, const char* toName) override {
        return inner_.rename(fromDir, fromName, toDir, toName);
    }
    int renameNoReplace(int fromDir, const char* fromName, int toDir, const char* toName) override {
        return inner_.renameNoReplace(fromDir, fromName, toDir, toName);
    }
    int exchange(int dirA, const char* nameA, int dirB, const char* nameB) override {
        return inner_.exchange(dirA, nameA, dirB, nameB);
    }
    int link(int fromDir, const char* fromName, int toDir, const char* toName) override {
        return inner_.link(fromDir, fromName, toDir, toName);
    }
    // Whatever steps the inner file system takes to empty a folder run on the inner object, so a
    // wrapper sees one call here, not one for each entry.
    int remove(int dirfd, const char* name) override { return inner_.remove(dirfd, name); }
    int syncFileSystem(int fd) override { return inner_.syncFileSystem(fd); }
    int syncFile(int fd) override { return inner_.syncFile(fd); }
    // The result must be passed on: an Fd built on a wrapper closes through here, and its close()
    // hands a write-back error to the caller.
    int closeFile(int fd) override { return inner_.closeFile(fd); }
    long readStart(int fd, char* buffer, std::size_t size) override { return inner_.readStart(fd, buffer, size); }
    int readFile(int dirfd, const char* name, std::string& bytes) override {
        return inner_.readFile(dirfd, name, bytes);
    }
    int readLink(int dirfd, const char* name, std::string& target) override {
        return inner_.readLink(dirfd, name, target);
    }
    // The sync and the rename this involves do not come back through this object. A wrapper that
    // makes rename or syncFile fail leaves atomic writes untouched; to make those fail it must
    // override this call.
    int writeFileAtomically(int dirfd, const char* name, std::string_view bytes, mode_t mode) override {
        return inner_.writeFileAtomically(dirfd, name, bytes, mode);
    }
    int appendFile(int dirfd, const char* name, std::string_view bytes, mode_t mode) override {
        return inner_.appendFile(dirfd, name, bytes, mode);
    }
    int writeNewFile(int dirfd, const char* name, std::string_view bytes, mode_t mode) override {
        return inner_.writeNewFile(dirfd, name, bytes, mode);
    }
    int moveToTrash(int dirfd, const char* name, int filesDir, const char* trashName) override {
        return inner_.moveToTrash(dirfd, name, filesDir, trashName);
    }

private:
    // Not owned. Descriptors pass through unchanged, so one opened here is also valid on the inner
    // file system.
    FileSystem& inner_;
};

}  // namespace vek
