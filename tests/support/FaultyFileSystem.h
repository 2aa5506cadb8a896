// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "core/fs/ForwardingFileSystem.h"
#include "core/fs/PosixFileSystem.h"

namespace vek::test {

// The real file system with failures injected by operation and entry name, for the faults root
// cannot provoke for real (root reads every file whatever its permission bits). Every operation that
// can fail can be made to.
class FaultyFileSystem final : public ForwardingFileSystem {
public:
    enum class Op {
        openDirectory,
        listDirectory,  // listEntries too, by the name ""
        stat,
        statFileSystem,
        statPath,     // by the path as given
        resolvePath,  // by the path as given: it comes back as written, as one that cannot be resolved
        makeDirectory,
        openForReading,
        createExclusive,
        createUnnamed,  // by the name "": a file without a name has none
        linkUnnamed,
        copyContent,
        setPermissions,
        setTimes,
        setTimesAt,
        rename,
        remove,
        syncFileSystem,
        syncFile,
        closeFile,  // the descriptor is closed all the same, as by a close that reports a write-back error
        readFile,
        readLink,
        writeFile,
        appendFile,
        writeNewFile,
        moveToTrash,
        renameNoReplace,  // by the destination name
        exchange,         // by the second name
        link,             // by the new name
        count
    };

    explicit FaultyFileSystem(FileSystem& real = systemFileSystem()) : ForwardingFileSystem(real) {}

    // Makes `op` fail with `error` (a positive errno; 0 ends the fault) for entries named `name`. An
    // operation on a descriptor (closeFile, setTimes, syncFile…) goes by the name the descriptor was
    // opened under, "" for one made without a name; copyContent by the source file's; rename by the
    // destination name; moveToTrash by the item's own name.
    void fail(Op op, const std::string& name, int error) { faults_[{op, name}] = error; }
    // Makes `op` fail with `error` whatever the name (0 ends it): for names made up as the run goes.
    void failEverywhere(Op op, int error) { everywhere_[static_cast<int>(op)] = error; }
    // The drive holds `bytes` of copied content: a copy that would go past it writes what still fits
    // and fails with ENOSPC. Removing a file's last name, or replacing it by a rename, gives its bytes back.
    void diskFillsAt(std::int64_t bytes) { capacity_ = bytes; }
    // Listings of the folders below `drive` show each name as `shown` gives it back, the way an SMB
    // share lists a name Windows refuses under a short made-up one, while the entry still answers to
    // its own name. The other folders (the source's) are listed as they are.
    void listsNamesAs(const std::filesystem::path& drive, std::function<std::string(const std::string&)> shown) {
        shownBelow_ = drive.string() + "/";
        shown_ = std::move(shown);
    }
    // Calls of an operation so far, whatever the name.
    int calls(Op op) const { return counts_[static_cast<int>(op)].load(); }

    int openDirectory(int dirfd, const char* name, bool followLink) override;
    int listDirectory(int fd, std::vector<std::string>& names) override;
    int listEntries(int fd, DirectoryListing& listing) override;
    int stat(int dirfd, const char* name, struct stat& st) override;
    int statFileSystem(int fd, struct statfs& st) override;
    int statPath(const std::filesystem::path& path, struct stat& st) override;
    std::filesystem::path resolvePath(const std::filesystem::path& path) override;
    int makeDirectory(int dirfd, const char* name, mode_t mode) override;
    int openForReading(int dirfd, const char* name) override;
    int createExclusive(int dirfd, const char* name, mode_t mode) override;
    int createUnnamed(int dirfd, mode_t mode) override;
    int linkUnnamed(int fd, int dirfd, const char* name) override;
    int copyContent(int from, int to, std::int64_t length) override;
    int setPermissions(int fd, mode_t mode) override;
    int setTimes(int fd, const struct timespec& atime, const struct timespec& mtime) override;
    int setTimesAt(int dirfd, const char* name, const struct timespec& atime, const struct timespec& mtime) override;
    int rename(int fromDir, const char* fromName, int toDir, const char* toName) override;
    int remove(int dirfd, const char* name) override;
    int syncFileSystem(int fd) override;
    int syncFile(int fd) override;
    int closeFile(int fd) override;
    int readFile(int dirfd, const char* name, std::string& bytes) override;
    int readLink(int dirfd, const char* name, std::string& target) override;
    int writeFileAtomically(int dirfd, const char* name, std::string_view bytes, mode_t mode) override;
    int appendFile(int dirfd, const char* name, std::string_view bytes, mode_t mode) override;
    int writeNewFile(int dirfd, const char* name, std::string_view bytes, mode_t mode) override;
    int moveToTrash(int dirfd, const char* name, int filesDir, const char* trashName) override;
    int renameNoReplace(int fromDir, const char* fromName, int toDir, const char* toName) override;
    int exchange(int dirA, const char* nameA, int dirB, const char* nameB) override;
    int link(int fromDir, const char* fromName, int toDir, const char* toName) override;

private:
    int check(Op op, const std::string& name);
    // The fault of an operation on the descriptor `fd`, by the name it was opened under.
    int checkOpened(Op op, int fd);
    // Keeps the name a descriptor just opened (or an open's -errno, which is kept nowhere) goes by.
    int opened(int fd, const char* name);
    void giveBack(int dirfd, const char* name);

    std::map<std::pair<Op, std::string>, int> faults_;
    std::atomic<int> everywhere_[static_cast<int>(Op::count)] = {};
    bool listsOtherwise(int fd) const;

    std::string shownBelow_;
    std::function<std::string(const std::string&)> shown_;
    std::mutex openedLock_;                // the engine reads the copy's attributes from a second thread
    std::map<int, std::string> names_;     // open descriptor -> the name it was opened under
    std::map<int, std::int64_t> unnamed_;  // files without a name yet -> bytes they hold
    mutable std::atomic<int> counts_[static_cast<int>(Op::count)] = {};
    std::int64_t capacity_ = -1;  // no limit
    std::int64_t used_ = 0;
};

}  // namespace vek::test
