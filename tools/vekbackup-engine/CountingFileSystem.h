// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/fs/ForwardingFileSystem.h"
#include "core/fs/PosixFileSystem.h"

namespace vek::bench {

// The real file system, counting attribute reads per tree: a descriptor belongs to the tree of the
// folder it was opened from, and the roots are recognised by their paths. A read given a full path
// (from the working folder, or a name holding "/") is counted apart.
class CountingFileSystem final : public ForwardingFileSystem {
public:
    CountingFileSystem(std::filesystem::path sourceRoot, std::filesystem::path copyRoot,
                       FileSystem& real = systemFileSystem())
        : ForwardingFileSystem(real), sourceRoot_(std::move(sourceRoot)), copyRoot_(std::move(copyRoot)) {}

    // The engine reads the copy's attributes from a second thread, so the counts are atomic.
    std::atomic<std::int64_t> sourceReads = 0;
    std::atomic<std::int64_t> copyReads = 0;
    std::atomic<std::int64_t> byFullPath = 0;

    int openDirectory(int dirfd, const char* name, bool followLink) override;
    int stat(int dirfd, const char* name, struct stat& st) override;
    int closeFile(int fd) override;

private:
    enum class Tree { none, source, copy };
    Tree treeOf(int dirfd) const;

    std::filesystem::path sourceRoot_, copyRoot_;
    mutable std::mutex treesLock_;
    std::unordered_map<int, Tree> trees_;
};

}  // namespace vek::bench
