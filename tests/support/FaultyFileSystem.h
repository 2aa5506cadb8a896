// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "core/engine/ForwardingFileSystem.h"

namespace vek::test {

// The real file system with failures injected by operation and entry name, for the faults root
// cannot provoke for real (root reads every file whatever its permission bits).
class FaultyFileSystem final : public ForwardingFileSystem {
public:
    enum class Op {
        openDirectory,
        listDirectory,
        stat,
        makeDirectory,
        openForReading,
        createExclusive,
        copyContent,
        rename,
        remove,
        readFile,
        writeFile,
        moveToTrash,
        syncFileSystem,
        writeNewFile,
        createUnnamed,  // by the name "": a file without a name has none
        count
    };

    explicit FaultyFileSystem(FileSystem& real = systemFileSystem()) : ForwardingFileSystem(real) {}

    // Makes `op` fail with `error` (a positive errno) for entries named `name`. For copyContent the
    // name is the source file's; for rename, the destination name; for moveToTrash, the item's own name.
    void fail(Op op, const std::string& name, int error) { faults_[{op, name}] = error; }
    // The drive holds `bytes` of copied content: a copy that would go past it writes what still fits
    // and fails with ENOSPC. Removing a file, or replacing it by a rename, gives its bytes back.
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
    int makeDirectory(int dirfd, const char* name, mode_t mode) override;
    int openForReading(int dirfd, const char* name) override;
    int createExclusive(int dirfd, const char* name, mode_t mode) override;
    int createUnnamed(int dirfd, mode_t mode) override;
    int linkUnnamed(int fd, int dirfd, const char* name) override;
    int copyContent(int from, int to, std::int64_t length) override;
    int rename(int fromDir, const char* fromName, int toDir, const char* toName) override;
    int remove(int dirfd, const char* name) override;
    int closeFile(int fd) override;
    int syncFileSystem(int fd) override;
    int readFile(int dirfd, const char* name, std::string& bytes) override;
    int writeFileAtomically(int dirfd, const char* name, std::string_view bytes) override;
    int writeNewFile(int dirfd, const char* name, std::string_view bytes, mode_t mode) override;
    int moveToTrash(int dirfd, const char* name, int filesDir, const char* trashName) override;

private:
    int check(Op op, const std::string& name);
    void giveBack(int dirfd, const char* name);

    std::map<std::pair<Op, std::string>, int> faults_;
    bool listsOtherwise(int fd) const;

    std::string shownBelow_;
    std::function<std::string(const std::string&)> shown_;
    std::mutex openedLock_;                        // the engine reads the copy's attributes from a second thread
    std::map<int, std::string> openedForReading_;  // descriptor -> name, for copyContent faults
    std::map<int, std::int64_t> unnamed_;          // files without a name yet -> bytes they hold
    mutable std::atomic<int> counts_[static_cast<int>(Op::count)] = {};
    std::int64_t capacity_ = -1;  // no limit
    std::int64_t used_ = 0;
};

}  // namespace vek::test
