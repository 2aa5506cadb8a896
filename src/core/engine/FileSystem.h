#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/DirectoryListing.h"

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
    virtual int makeDirectory(int dirfd, const char* name, mode_t mode) = 0;
    // Opens a regular file for reading; never blocks on a FIFO or a device.
    virtual int openForReading(int dirfd, const char* name) = 0;
    // Creates a new file exclusively (O_EXCL|O_NOFOLLOW) for writing.
    virtual int createExclusive(int dirfd, const char* name, mode_t mode) = 0;
    // The whole content of `from` into the empty file `to`.
    virtual int copyContent(int from, int to) = 0;
    // Permission bits and extended attributes, as far as the target allows; never fails.
    virtual void copyAttributes(int from, int to, const struct stat& st) = 0;
    virtual int setModificationTime(int fd, const struct timespec& mtime) = 0;
    // Takes toName's place in one step, replacing what is there (a file or a link).
    virtual int rename(int fromDir, const char* fromName, int toDir, const char* toName) = 0;
    // Removes a file, a link, or a folder with everything in it, following no link.
    virtual int remove(int dirfd, const char* name) = 0;
    virtual int syncFileSystem(int fd) = 0;
    virtual int closeFile(int fd) = 0;  // a write-back error surfaces here
    // Whole regular file (no link followed) as bytes.
    virtual int readFile(int dirfd, const char* name, std::string& bytes) = 0;
    // What a symbolic link holds, as it is written (relative or absolute), unresolved.
    virtual int readLink(int dirfd, const char* name, std::string& target) = 0;
    // Through a temporary file beside it, synced and renamed over the old file.
    virtual int writeFileAtomically(int dirfd, const char* name, std::string_view bytes) = 0;
    // Into the user's Trash (freedesktop.org), restorable; false when it could not be moved.
    virtual bool moveToTrash(const std::filesystem::path& path) = 0;
};

// The real file system.
FileSystem& systemFileSystem();

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// The system's description of an error number.
std::string errorText(int errorNumber);

}  // namespace vek
