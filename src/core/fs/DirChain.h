// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs/Fd.h"
#include "core/fs/FileSystem.h"

namespace vek {

// The folders from a root down to the current one, each opened relative to its parent without
// following links. Only a bounded number of descriptors stay open: a level closed to honour the
// bound is reopened from its nearest open ancestor and must still be the same folder (device and
// inode), so deep trees exhaust neither descriptors nor the stack.
class DirChain {
public:
    static constexpr std::size_t kDefaultOpenLimit = 48;

    DirChain(FileSystem& fs, Fd root, std::size_t openLimit = kDefaultOpenLimit);
    ~DirChain();
    DirChain(const DirChain&) = delete;
    DirChain& operator=(const DirChain&) = delete;

    std::size_t depth() const { return levels_.size() - 1; }
    // A level for the folder `name` inside the deepest one; `fd` is it already opened, or none to open
    // it on first use. With a `mode`, the folder is given those permission bits when it is opened
    // (made with owner-only access first, so it is never more open than asked, even for a moment).
    void push(std::string_view name, Fd fd = {}, mode_t mode = 0);
    void truncate(std::size_t depth);
    // The descriptor of a level (0 is the root), opened on demand; with `create`, a missing folder is
    // made first. Answers -errno when the level cannot be had; the failure is kept for that level.
    int at(std::size_t level, bool create = false);
    int deepest(bool create = false) { return at(depth(), create); }
    // The level's descriptor when it is open now, else -1; opens nothing.
    int openFd(std::size_t level) const {
        return level < levels_.size() && levels_[level].fd.valid() ? levels_[level].fd.get() : -1;
    }
    // Whether this chain made the level's folder (it did not exist before).
    bool made(std::size_t level) const { return level < levels_.size() && levels_[level].made; }

private:
    struct Level {
        std::string name;
        Fd fd;
        int error = 0;
        dev_t dev = 0;
        ino_t ino = 0;
        mode_t mode = 0;  // permission bits to give the folder, 0 to leave it as it is
        bool identified = false;
        bool made = false;
    };
    void adopt(Level& level, Fd fd);
    void closeLevel(Level& level);
    void enforceLimit(std::size_t keepFrom);

    FileSystem& fs_;
    std::vector<Level> levels_;
    std::size_t openLimit_;
    std::size_t openCount_ = 0;
    std::size_t lowestOpen_ = 0;  // no level below this one is open, the root aside
};

}  // namespace vek
