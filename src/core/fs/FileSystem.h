// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs/DirectoryListing.h"
#include "core/fs/ErrorText.h"
#include "core/fs/Fd.h"

namespace vek {

// Every file-system call of the engine, relative to open directory descriptors so that a walk never
// resolves a full path and never follows a symbolic link inside the copy. Calls answer 0 (or a
// descriptor) on success and -errno on failure. Tests wrap the real one to inject faults.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // A directory, O_NOFOLLOW unless followLink; name "." opens dirfd's own folder again.
    virtual int openDirectory(int dirfd, const char* name, bool followLink) = 0;
    // The names inside an open directory, without "." and "..", in no particular order.
    virtual int listDirectory(int fd, std::vector<std::string>& names) = 0;
    // The same, with each entry's type where the file system tells it, into a listing that is reused
    // from folder to folder. Lists from the start, whatever was read from `fd` before.
    virtual int listEntries(int fd, DirectoryListing& listing) {
        std::vector<std::string> names;
        int result = listDirectory(fd, names);
        listing.clear();
        for (const auto& name : names) listing.add(name, DT_UNKNOWN);
        return result;
    }
    // Attributes of the entry itself, never of a link's target.
    virtual int stat(int dirfd, const char* name, struct stat& st) = 0;
    // Attributes of the file system an open file or folder lies on.
    virtual int statFileSystem(int fd, struct statfs& st) = 0;
    // Attributes of what a path names, links followed all the way; -errno when nothing is there.
    virtual int statPath(const std::filesystem::path& path, struct stat& st) = 0;
    // The path with "." and ".." resolved and its links resolved as far as it exists.
    virtual std::filesystem::path resolvePath(const std::filesystem::path& path) = 0;
    virtual int makeDirectory(int dirfd, const char* name, mode_t mode) = 0;
    // Opens a regular file for reading; never blocks on a FIFO or a device.
    virtual int openForReading(int dirfd, const char* name) = 0;
    // The same, with the attributes of the file as opened in `st`.
    virtual int openForReadingWithStat(int dirfd, const char* name, struct stat& st) {
        const int fd = openForReading(dirfd, name);
        if (fd < 0) return fd;
        if (const int result = stat(fd, "", st); result != 0) {
            (void)closeFile(fd);
            return result;
        }
        return fd;
    }
    // Up to `size` bytes of the open file `fd` from its start; the count read, or -errno.
    virtual long readStart(int fd, char* buffer, std::size_t size) = 0;
    // Creates a new file exclusively (O_EXCL|O_NOFOLLOW) for writing.
    virtual int createExclusive(int dirfd, const char* name, mode_t mode) = 0;
    // A new file without a name in the folder, open for writing (O_TMPFILE): gone when closed unless
    // linkUnnamed names it first. -EOPNOTSUPP (or -EISDIR, -EINVAL) where the file system cannot.
    virtual int createUnnamed(int dirfd, mode_t mode) {
        (void)dirfd;
        (void)mode;
        return -EOPNOTSUPP;
    }
    // Gives the file of createUnnamed the name `name` in `dirfd`; never replaces: -EEXIST when taken.
    virtual int linkUnnamed(int fd, int dirfd, const char* name) {
        (void)fd;
        (void)dirfd;
        (void)name;
        return -EOPNOTSUPP;
    }
    // The first `length` bytes of `from` (its size when it was opened: a file that grows meanwhile is
    // not followed) into the empty file `to`, holes kept as holes (in files above 64 KiB: a smaller one
    // may have its holes written out as zeros).
    virtual int copyContent(int from, int to, std::int64_t length) = 0;
    // Extended attributes, then permission bits (last: a read-only mode would refuse the attributes),
    // as far as the target allows; never fails. Set-user-ID and set-group-ID are kept only where the
    // copy has the source's owner and group, or the copy would run with another account's rights.
    virtual void copyAttributes(int from, int to, const struct stat& st) = 0;
    virtual int setPermissions(int fd, mode_t mode) = 0;
    // Both times, given explicitly: some FUSE drivers (exFAT, FAT) accept an omitted access time and then
    // keep the old modification time too.
    virtual int setTimes(int fd, const struct timespec& atime, const struct timespec& mtime) = 0;
    // The same for the entry `name` in `dirfd`, never a link's target.
    virtual int setTimesAt(int dirfd, const char* name, const struct timespec& atime, const struct timespec& mtime) = 0;
    // Takes toName's place in one step, replacing what is there (a file or a link).
    virtual int rename(int fromDir, const char* fromName, int toDir, const char* toName) = 0;
    // Moves an entry (a link itself, never its target) in one step on one file system, never replacing
    // anything: -EEXIST when toName is taken.
    virtual int renameNoReplace(int fromDir, const char* fromName, int toDir, const char* toName) = 0;
    // Swaps two entries in one step; -EINVAL or -EOPNOTSUPP where the file system cannot.
    virtual int exchange(int dirA, const char* nameA, int dirB, const char* nameB) = 0;
    // A second name for a file (a link is linked itself, never followed); -EEXIST when toName is taken,
    // -EPERM, -EOPNOTSUPP or -EMLINK where the file system has no such names.
    virtual int link(int fromDir, const char* fromName, int toDir, const char* toName) = 0;
    // Removes a file, a link, or a folder with everything in it, following no link.
    virtual int remove(int dirfd, const char* name) = 0;
    virtual int syncFileSystem(int fd) = 0;
    // One open file's or folder's data and attributes on stable storage. Unlike syncFileSystem it
    // reaches a FUSE driver, which is told nothing of a whole file system's flush.
    virtual int syncFile(int fd) = 0;
    virtual int closeFile(int fd) = 0;  // a write-back error surfaces here
    // Whole regular file (no link followed) as bytes.
    virtual int readFile(int dirfd, const char* name, std::string& bytes) = 0;
    // What a symbolic link holds, as it is written (relative or absolute), unresolved.
    virtual int readLink(int dirfd, const char* name, std::string& target) = 0;
    // Through a temporary file beside it, made with `mode`, synced and renamed over the old file.
    virtual int writeFileAtomically(int dirfd, const char* name, std::string_view bytes, mode_t mode) = 0;
    // Adds `bytes` at the end of the file (made with `mode` when missing, never through a link) and
    // syncs it before it answers.
    virtual int appendFile(int dirfd, const char* name, std::string_view bytes, mode_t mode) = 0;
    // A new file holding `bytes`, created exclusively (O_EXCL|O_NOFOLLOW): -EEXIST when the name is
    // taken. A file that could not be written in full is removed again.
    virtual int writeNewFile(int dirfd, const char* name, std::string_view bytes, mode_t mode) = 0;
    // Moves the entry `name` (whatever it is, a link itself and never its target) into a Trash's
    // `files` folder as `trashName`, in one step on one file system. Never replaces anything there:
    // -EEXIST when the name is taken.
    virtual int moveToTrash(int dirfd, const char* name, int filesDir, const char* trashName) = 0;
};

}  // namespace vek
