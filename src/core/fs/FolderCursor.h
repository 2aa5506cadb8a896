// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs/DirChain.h"

namespace vek {

// Goes from folder to folder below one root through a single chain of open folders, opening only
// what differs from the folder before: paths that come in walk order share most of their folders.
class FolderCursor {
public:
    // Told each level as the cursor leaves it, deepest first, with its descriptor (or -errno).
    using Leaving = std::function<void(int fd)>;

    // `mode`: the permission bits folders made by the cursor get (0: as the process makes them).
    FolderCursor(FileSystem& fs, Fd root, mode_t mode = 0, Leaving leaving = {});
    FolderCursor(const FolderCursor&) = delete;
    FolderCursor& operator=(const FolderCursor&) = delete;

    // The folder at `path` below the root ("" for the root itself, "a/b"), made where missing with
    // `create`; -errno when it cannot be had.
    int enter(std::string_view path, bool create = false);
    // Leaves every level, the root last.
    void leaveAll();

private:
    void leave(std::size_t depth);

    DirChain chain_;
    mode_t mode_;
    Leaving leaving_;
    std::vector<std::string> names_;  // the chain's folders below the root
    bool creating_ = false;           // the levels were pushed to be made where missing
};

}  // namespace vek
