// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/fs/FolderCursor.h"

#include <utility>

namespace vek {

// Moves a chain of open folders from one path to the next, closing and pushing only the levels
// that differ. The names kept here run one behind the chain, whose level 0 is the root, so both
// must grow and shrink together.
FolderCursor::FolderCursor(FileSystem& fs, Fd root, mode_t mode, Leaving leaving)
    : chain_(fs, std::move(root)), mode_(mode), leaving_(std::move(leaving)) {}

void FolderCursor::leave(std::size_t depth) {
    while (chain_.depth() > depth) {
        // Told before the truncation, while the chain still holds this level.
        if (leaving_) leaving_(chain_.deepest());
        chain_.truncate(chain_.depth() - 1);
        names_.pop_back();
    }
}

void FolderCursor::leaveAll() {
    leave(0);
    if (leaving_) leaving_(chain_.at(0));
}

int FolderCursor::enter(std::string_view path, bool create) {
    std::size_t level = 0;
    std::size_t start = 0;
    // The levels both paths share stay open; a level that failed without `create` is tried again.
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;
        // After "a/b/c", entering "a/d" keeps a, leaves c and then b, and pushes d.
        if (level < names_.size() && names_[level] == name && !(create && chain_.at(level + 1) < 0)) {
            ++level;
            continue;
        }
        leave(level);
        chain_.push(name, {}, mode_);
        names_.emplace_back(name);
        ++level;
    }
    // A path that is a prefix of the last one, or empty, still has deeper levels to leave.
    leave(level);
    return chain_.at(chain_.depth(), create);
}

}  // namespace vek
