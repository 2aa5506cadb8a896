// SPDX-License-Identifier: GPL-3.0-or-later
#include "CountingFileSystem.h"

#include <fcntl.h>

#include <cstring>

namespace vek::bench {

namespace {
bool within(const std::filesystem::path& path, const std::filesystem::path& root) {
    // Compares text only, without touching the disk: below /a/b, /a/b/c gives "c" and is within,
    // /a/bc gives "../bc" and is not. The root itself gives "." and counts as within.
    auto rel = path.lexically_normal().lexically_relative(root.lexically_normal());
    return !rel.empty() && *rel.begin() != "..";
}
}  // namespace

CountingFileSystem::Tree CountingFileSystem::treeOf(int dirfd) const {
    std::lock_guard guard(treesLock_);
    auto it = trees_.find(dirfd);
    return it == trees_.end() ? Tree::none : it->second;
}

int CountingFileSystem::openDirectory(int dirfd, const char* name, bool followLink) {
    int fd = ForwardingFileSystem::openDirectory(dirfd, name, followLink);
    if (fd < 0) return fd;
    Tree tree = Tree::none;
    if (dirfd == AT_FDCWD) {
        if (within(name, sourceRoot_))
            tree = Tree::source;
        else if (within(name, copyRoot_))
            tree = Tree::copy;
    } else {
        tree = treeOf(dirfd);
    }
    std::lock_guard guard(treesLock_);
    // Assigns rather than inserts, since descriptor numbers are reused.
    trees_[fd] = tree;
    return fd;
}

int CountingFileSystem::stat(int dirfd, const char* name, struct stat& st) {
    // Counted in addition to the tree's own count: a name holding "/" below a source folder raises
    // both.
    if (dirfd == AT_FDCWD || std::strchr(name, '/')) ++byFullPath;
    switch (treeOf(dirfd)) {
        case Tree::source: ++sourceReads; break;
        case Tree::copy: ++copyReads; break;
        case Tree::none: break;
    }
    return ForwardingFileSystem::stat(dirfd, name, st);
}

int CountingFileSystem::closeFile(int fd) {
    {
        // Forgotten before closing: once closed, the number may be handed to another thread's
        // open, whose new entry a later erase would remove.
        std::lock_guard guard(treesLock_);
        trees_.erase(fd);
    }
    return ForwardingFileSystem::closeFile(fd);
}

}  // namespace vek::bench
