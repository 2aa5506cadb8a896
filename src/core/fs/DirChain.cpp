// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/fs/DirChain.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/fs/NameReadBack.h"

namespace vek {

DirChain::DirChain(FileSystem& fs, Fd root, std::size_t openLimit)
    : fs_(fs), openLimit_(std::max<std::size_t>(openLimit, 4)) {
    levels_.emplace_back();
    adopt(levels_.back(), std::move(root));
}

DirChain::~DirChain() {
    for (auto& level : levels_) closeLevel(level);
}

void DirChain::adopt(Level& level, Fd fd) {
    if (!fd.valid()) {
        level.error = fd.error();
        return;
    }
    struct stat st;
    if (fs_.stat(fd.get(), "", st) != 0) {
        level.error = -EIO;
        return;
    }
    if (level.identified && (st.st_dev != level.dev || st.st_ino != level.ino)) {
        // Something else took this folder's place since it was first opened.
        level.error = -ESTALE;
        return;
    }
    // A failure leaves the folder as it is: its files are still worth copying.
    if (level.mode != 0 && (st.st_mode & 07777) != level.mode) (void)fs_.setPermissions(fd.get(), level.mode);
    level.dev = st.st_dev;
    level.ino = st.st_ino;
    level.identified = true;
    level.fd = std::move(fd);
    ++openCount_;
    std::size_t index = static_cast<std::size_t>(&level - levels_.data());
    if (index < lowestOpen_) lowestOpen_ = index;
}

void DirChain::closeLevel(Level& level) {
    if (level.fd.valid()) {
        (void)level.fd.close();
        --openCount_;
    }
}

void DirChain::push(std::string_view name, Fd fd, mode_t mode) {
    levels_.emplace_back();
    levels_.back().name = name;
    levels_.back().mode = mode;
    if (fd.valid()) {
        adopt(levels_.back(), std::move(fd));
        enforceLimit(levels_.size() - 2);
    }
}

void DirChain::truncate(std::size_t depth) {
    while (levels_.size() > depth + 1) {
        closeLevel(levels_.back());
        levels_.pop_back();
    }
    lowestOpen_ = std::min(lowestOpen_, levels_.size());
}

void DirChain::enforceLimit(std::size_t keepFrom) {
    // Close the shallowest open levels first (never the root, never the ones in use now).
    std::size_t i = std::max<std::size_t>(lowestOpen_, 1);
    for (; openCount_ > openLimit_ && i < keepFrom && i < levels_.size(); ++i) closeLevel(levels_[i]);
    lowestOpen_ = i;
}

int DirChain::at(std::size_t index, bool create) {
    if (levels_[index].fd.valid()) return levels_[index].fd.get();
    if (levels_[index].error != 0) return levels_[index].error;
    // Reopen from the nearest ancestor that is open (or failed), level by level, keeping the levels
    // just opened: the walk climbs back through them next.
    std::size_t from = index;
    while (from > 0 && !levels_[from].fd.valid() && levels_[from].error == 0) --from;
    if (!levels_[from].fd.valid()) return levels_[from].error;  // not kept: that ancestor holds its own failure
    for (std::size_t k = from + 1; k <= index; ++k) {
        int parent = levels_[k - 1].fd.get();
        const char* name = levels_[k].name.c_str();
        Fd fd(fs_, fs_.openDirectory(parent, name, false));
        if (fd.error() == -ENOENT && create) {
            int made = fs_.makeDirectory(parent, name, levels_[k].mode != 0 ? 0700 : 0777);
            // A folder the drive lists under another name would take in copies under that name.
            if (made == 0) made = confirmWrittenName(fs_, parent, name);
            fd = Fd(fs_, (made == 0 || made == -EEXIST) ? fs_.openDirectory(parent, name, false) : made);
            levels_[k].made = made == 0;
        } else if (fd.valid() && create && !listedAsNamed(fs_, parent, name)) {
            // Left so by an earlier run: its content stays, but nothing more goes in under that name.
            fd = Fd(fs_, -EINVAL);
        }
        adopt(levels_[k], std::move(fd));
        if (!levels_[k].fd.valid()) return levels_[k].error;
        enforceLimit(k - 1);
    }
    return levels_[index].fd.get();
}

}  // namespace vek
