/*
 * Walks a folder tree depth first without recursion, taking each folder's names in sorted order. A
 * stack of frames holds the names still to visit, while the chain holds the folders' descriptors
 * and reopens those it closed to stay within its limit. Both grow and shrink together, one level
 * per frame, so an entry is looked up relative to the chain's deepest level. A folder is entered
 * on the call after the one that answered it, and next() yields nothing until open() has
 * succeeded.
 */
#include "engine/TreeWalker.h"

#include <algorithm>
#include <cerrno>

namespace vek {

// Takes over rootFd; a negative one becomes the root's error, which at(0) answers.
DirChain::DirChain(FileSystem& fs, int rootFd, std::size_t openLimit)
    : fs_(fs), openLimit_(std::max<std::size_t>(openLimit, 4)) {
    levels_.emplace_back();
    adopt(levels_.back(), rootFd);
}

DirChain::~DirChain() {
    for (auto& level : levels_) closeLevel(level);
}

// Owns fd from here on: it is kept in the level or closed. The level must be an element of
// levels_, since its index comes from its address. A recorded error makes at() give up on that
// level without another try.
void DirChain::adopt(Level& level, int fd) {
    if (fd < 0) {
        level.error = fd;
        return;
    }
    struct stat st;
    if (fs_.stat(fd, "", st) != 0) {
        (void)fs_.closeFile(fd);
        level.error = -EIO;
        return;
    }
    if (level.identified && (st.st_dev != level.dev || st.st_ino != level.ino)) {
        // Something else took this folder's place since it was first opened.
        (void)fs_.closeFile(fd);
        level.error = -ESTALE;
        return;
    }
    level.dev = st.st_dev;
    level.ino = st.st_ino;
    level.identified = true;
    level.fd = fd;
    ++openCount_;
    std::size_t index = static_cast<std::size_t>(&level - levels_.data());
    if (index < lowestOpen_) lowestOpen_ = index;
}

void DirChain::closeLevel(Level& level) {
    if (level.fd >= 0) {
        (void)fs_.closeFile(level.fd);
        level.fd = -1;
        --openCount_;
    }
}

void DirChain::push(std::string_view name, int fd) {
    levels_.push_back(Level{std::string(name)});
    if (fd >= 0) {
        adopt(levels_.back(), fd);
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

// With a limit of 4 and levels 0 to 4 open, push passes 3: level 1 is closed and lowestOpen_
// becomes 2.
void DirChain::enforceLimit(std::size_t keepFrom) {
    // Close the shallowest open levels first (never the root, never the ones in use now).
    std::size_t i = std::max<std::size_t>(lowestOpen_, 1);
    for (; openCount_ > openLimit_ && i < keepFrom && i < levels_.size(); ++i) closeLevel(levels_[i]);
    lowestOpen_ = i;
}

int DirChain::at(std::size_t index, bool create) {
    if (levels_[index].fd >= 0) return levels_[index].fd;
    if (levels_[index].error != 0) return levels_[index].error;
    // Reopen from the nearest ancestor that is open (or failed), level by level, keeping the levels
    // just opened: the walk climbs back through them next.
    std::size_t from = index;
    while (from > 0 && levels_[from].fd < 0 && levels_[from].error == 0) --from;
    if (levels_[from].fd < 0) return levels_[from].error;  // not kept: that ancestor holds its own failure
    for (std::size_t k = from + 1; k <= index; ++k) {
        int parent = levels_[k - 1].fd;
        const char* name = levels_[k].name.c_str();
        int fd = fs_.openDirectory(parent, name, false);
        // -EEXIST is accepted because the folder may have appeared since the first open; the
        // second open then decides.
        if (fd == -ENOENT && create) {
            int made = fs_.makeDirectory(parent, name, 0777);
            fd = (made == 0 || made == -EEXIST) ? fs_.openDirectory(parent, name, false) : made;
        }
        adopt(levels_[k], fd);
        if (levels_[k].fd < 0) return levels_[k].error;
        // Spares k - 1 and k, as the next round opens its folder from k.
        enforceLimit(k - 1);
    }
    return levels_[index].fd;
}

TreeWalker::TreeWalker(FileSystem& fs, int rootFd, ErrorCallback onError)
    : fs_(fs), chain_(fs, rootFd), onError_(std::move(onError)) {}

int TreeWalker::open() {
    int fd = chain_.at(0);
    if (fd < 0) return fd;
    Frame root;
    if (int r = fs_.listDirectory(fd, root.names); r != 0) return r;
    std::sort(root.names.begin(), root.names.end());
    frames_.push_back(std::move(root));
    return 0;
}

void TreeWalker::enter() {
    int parent = chain_.deepest();
    int fd = parent < 0 ? parent : fs_.openDirectory(parent, current_->c_str(), false);
    Frame frame;
    if (fd >= 0) {
        if (int r = fs_.listDirectory(fd, frame.names); r != 0) {
            (void)fs_.closeFile(fd);
            fd = r;
        }
    }
    if (fd < 0) {
        if (onError_) onError_(fd);
        return;
    }
    std::sort(frame.names.begin(), frame.names.end());
    frame.pathLength = path_.size();
    // Reached only once the listing worked: a folder that failed leaves no level and no frame, and
    // the walk goes on with its next sibling.
    chain_.push(*current_, fd);
    frames_.push_back(std::move(frame));
}

bool TreeWalker::next() {
    // Must come before current_ is cleared, since enter() takes the folder's name from it.
    if (current_ && enterCurrent_) enter();
    current_ = nullptr;
    while (!frames_.empty()) {
        Frame& top = frames_.back();
        if (top.index < top.names.size()) {
            current_ = &top.names[top.index++];
            // Cuts back to the folder's own path: after "a/b", a length of 1 leaves "a", and the
            // next name makes "a/c".
            path_.resize(top.pathLength);
            if (frames_.size() > 1) path_ += '/';
            path_ += *current_;
            int parent = chain_.deepest();
            // A failed stat does not end the walk; the entry is still answered, with the error in
            // statResult_.
            statResult_ = parent < 0 ? parent : fs_.stat(parent, current_->c_str(), st_);
            enterCurrent_ = isDirectory();
            return true;
        }
        frames_.pop_back();
        if (!frames_.empty()) chain_.truncate(frames_.size() - 1);
    }
    return false;
}

}  // namespace vek
