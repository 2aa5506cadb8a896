#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "engine/FileSystem.h"

namespace vek::bench {

// The real file system, counting attribute reads per tree: a descriptor belongs to the tree of the
// folder it was opened from, and the roots are recognised by their paths. A read given a full path
// (from the working folder, or a name holding "/") is counted apart.
class CountingFileSystem final : public FileSystem {
public:
    CountingFileSystem(std::filesystem::path sourceRoot, std::filesystem::path copyRoot,
                       FileSystem& real = systemFileSystem())
        : real_(real), sourceRoot_(std::move(sourceRoot)), copyRoot_(std::move(copyRoot)) {}

    // The engine reads the copy's attributes from a second thread, so the counts are atomic.
    std::atomic<std::int64_t> sourceReads = 0;
    std::atomic<std::int64_t> copyReads = 0;
    std::atomic<std::int64_t> byFullPath = 0;

    int openDirectory(int dirfd, const char* name, bool followLink) override;
    int listDirectory(int fd, std::vector<std::string>& names) override { return real_.listDirectory(fd, names); }
    int listEntries(int fd, DirectoryListing& listing) override { return real_.listEntries(fd, listing); }
    int stat(int dirfd, const char* name, struct stat& st) override;
    int makeDirectory(int dirfd, const char* name, mode_t mode) override {
        return real_.makeDirectory(dirfd, name, mode);
    }
    int openForReading(int dirfd, const char* name) override { return real_.openForReading(dirfd, name); }
    int createExclusive(int dirfd, const char* name, mode_t mode) override {
        return real_.createExclusive(dirfd, name, mode);
    }
    int copyContent(int from, int to) override { return real_.copyContent(from, to); }
    void copyAttributes(int from, int to, const struct stat& st) override { real_.copyAttributes(from, to, st); }
    int setModificationTime(int fd, const struct timespec& t) override { return real_.setModificationTime(fd, t); }
    int rename(int fromDir, const char* fromName, int toDir, const char* toName) override {
        return real_.rename(fromDir, fromName, toDir, toName);
    }
    int remove(int dirfd, const char* name) override { return real_.remove(dirfd, name); }
    int syncFileSystem(int fd) override { return real_.syncFileSystem(fd); }
    int closeFile(int fd) override;
    int readFile(int dirfd, const char* name, std::string& bytes) override {
        return real_.readFile(dirfd, name, bytes);
    }
    int writeFileAtomically(int dirfd, const char* name, std::string_view bytes) override {
        return real_.writeFileAtomically(dirfd, name, bytes);
    }
    bool moveToTrash(const std::filesystem::path& path) override { return real_.moveToTrash(path); }

private:
    enum class Tree { none, source, copy };
    Tree treeOf(int dirfd) const;

    FileSystem& real_;
    std::filesystem::path sourceRoot_, copyRoot_;
    mutable std::mutex treesLock_;
    std::unordered_map<int, Tree> trees_;
};

}  // namespace vek::bench
