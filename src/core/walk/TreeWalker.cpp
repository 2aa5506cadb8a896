// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/walk/TreeWalker.h"

#include <algorithm>
#include <cerrno>

namespace vek {

TreeWalker::TreeWalker(FileSystem& fs, Fd root, ErrorCallback onError, Attributes attributes)
    : fs_(fs), chain_(fs, std::move(root)), onError_(std::move(onError)), attributes_(attributes) {}

TreeWalker::~TreeWalker() {
    while (frameCount_ > 0) popFrame();
}

// The slot stays in `frames_` and only the count drops, so the next folder at this depth reuses
// it. A batch is abandoned before its pointer goes, since reader threads may still share it and
// stop on that mark.
void TreeWalker::popFrame() {
    Frame& frame = frames_[--frameCount_];
    if (frame.ahead) {
        frame.ahead->abandon();
        frame.ahead.reset();
    }
}

// Must run while `path_` is still the path of the folder being entered: its length is what next()
// cuts back to before each entry of that folder.
TreeWalker::Frame& TreeWalker::pushFrame() {
    if (frameCount_ == frames_.size()) frames_.emplace_back();
    Frame& frame = frames_[frameCount_++];
    frame.index = 0;
    frame.pathLength = path_.size();
    frame.serial = ++serials_;
    return frame;
}

// Answers 0, or the error of the root's descriptor or listing. After a failure no frame is left,
// so next() answers false at once.
int TreeWalker::open() {
    int fd = chain_.at(0);
    if (fd < 0) return fd;
    Frame& root = pushFrame();
    if (int r = fs_.listEntries(fd, root.listing); r != 0) {
        frameCount_ = 0;
        return r;
    }
    root.listing.sort();
    if (filter_) filter_(fd, path_, root.listing);
    if (readAhead_) root.ahead = readAhead_(fd, root.listing);
    return 0;
}

void TreeWalker::enter() {
    int parent = chain_.deepest();
    Fd fd(fs_, parent < 0 ? parent : fs_.openDirectory(parent, cName(), false));
    if (fd.valid()) {
        // The folder that holds the entry, before a frame is pushed for the entry itself.
        ReadAheadFolder* parentAhead = frames_[depth_].ahead.get();
        // next() has already moved the index past the folder being entered.
        const std::size_t index = frames_[depth_].index - 1;
        Frame& frame = pushFrame();
        if (listedAhead_ && parentAhead)
            if (auto ahead = listedAhead_(*parentAhead, index, fd.get(), frame.listing)) {
                // A listing taken ahead comes sorted and filtered, so both steps are skipped.
                chain_.push(name(), std::move(fd));
                frame.ahead = std::move(ahead);
                return;
            }
        if (int r = fs_.listEntries(fd.get(), frame.listing); r != 0) {
            // The frame has no batch yet, so lowering the count is enough; the walk goes on with
            // the parent's next entry.
            --frameCount_;
            (void)fd.close();
            // Carries the listing's error to the report below, which failed opens share.
            fd = Fd(fs_, r);
        } else {
            frame.listing.sort();
            // Kept because `fd` is moved into the chain before the read-ahead needs the number.
            const int folder = fd.get();
            if (filter_) filter_(folder, path_, frame.listing);
            chain_.push(name(), std::move(fd));
            // Comes after sorting and filtering, as source() is later asked by position in the
            // final listing.
            if (readAhead_) frame.ahead = readAhead_(folder, frame.listing);
            return;
        }
    }
    if (onError_) onError_(path_, fd.error());
}

// Reads at most once per entry: next() resets the flag, or sets it with an answer read ahead.
int TreeWalker::readAttributes() {
    if (!attributesRead_) {
        int parent = chain_.deepest();
        statResult_ = parent < 0 ? parent : fs_.stat(parent, cName(), st_);
        attributesRead_ = true;
    }
    return statResult_;
}

bool TreeWalker::next() {
    // A folder is entered one call after it was returned, so the caller sees it before its
    // contents.
    if (frameCount_ > 0 && enterCurrent_) enter();
    enterCurrent_ = false;
    while (frameCount_ > 0) {
        Frame& top = frames_[frameCount_ - 1];
        if (top.index < top.listing.size()) {
            const std::size_t i = top.index++;
            depth_ = frameCount_ - 1;
            // In folder "a/b" (length 3), "a/b/c" is cut to "a/b" before "/d" is added.
            path_.resize(top.pathLength);
            if (depth_ > 0) path_ += '/';
            path_ += top.listing.name(i);
            attributesRead_ = false;
            statResult_ = -1;
            const unsigned char type = top.listing.type(i);
            if (attributes_ == Attributes::all || type == DT_UNKNOWN) {
                if (top.ahead) {
                    if (const auto answer = top.ahead->source(i, st_); answer.read()) {
                        statResult_ = answer.result;
                        attributesRead_ = true;
                    }
                }
                // An entry whose read fails counts as no folder, but is still returned.
                isDirectory_ = readAttributes() == 0 && S_ISDIR(st_.st_mode);
            } else {
                // A folder swapped for a link since it was listed is refused when opened (O_NOFOLLOW).
                isDirectory_ = type == DT_DIR;
            }
            enterCurrent_ = isDirectory_;
            if (onOther_ && attributesRead_ && statResult_ == 0 && !S_ISDIR(st_.st_mode) && !S_ISREG(st_.st_mode))
                onOther_(path_, top.listing.name(i), st_.st_mode);
            return true;
        }
        popFrame();
        // The root's frame has no pushed name: with two frames left, the chain keeps one folder
        // below the root.
        if (frameCount_ > 0) chain_.truncate(frameCount_ - 1);
    }
    return false;
}

}  // namespace vek
