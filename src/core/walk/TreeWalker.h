// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs/DirChain.h"
#include "core/fs/DirectoryListing.h"
#include "core/fs/FileSystem.h"
#include "core/walk/ReadAheadFolder.h"

namespace vek {

// Depth-first walk of a folder: every entry below the root, a folder before its contents, names in
// byte order within a folder, links reported and never followed, attributes read relative to the
// parent's descriptor. Folders it cannot open or list are reported to `onError` and passed over.
class TreeWalker {
public:
    // Told the relative path of each folder that cannot be opened or listed, with the -errno.
    using ErrorCallback = std::function<void(std::string_view relativePath, int error)>;
    // `all` reads every entry's attributes as it is reported; `onDemand` reads them only when asked
    // (readAttributes), and tells folders by the type the listing gives where it gives one.
    enum class Attributes { all, onDemand };

    // Told each entry whose attributes were read and show neither a folder nor a regular file (a
    // link, a FIFO, a socket, a device), as it is reported.
    using OtherCallback = std::function<void(std::string_view relativePath, std::string_view name, mode_t mode)>;

    // Asked for each folder as soon as it is listed, with its descriptor: the folder's entries read
    // ahead of the walk from now on, or none.
    using ReadAhead = std::function<std::shared_ptr<ReadAheadFolder>(int folderFd, const DirectoryListing&)>;

    // Asked for each folder as soon as it is listed and sorted, before anything reads ahead in it:
    // may drop entries from the listing, which the walk then never reports. `folderPath` is the
    // folder's own relative path, empty for the root.
    using Filter = std::function<void(int folderFd, std::string_view folderPath, DirectoryListing& listing)>;

    // Asked as the walk enters the folder at entry `index` of a folder read ahead (`parent`), opened at
    // `folderFd`, before it lists it: this very folder listed ahead of the walk, whose listing, sorted
    // and filtered as the walk would, it has put in `listing`; or none, and the walk lists the folder
    // itself.
    using ListedAhead = std::function<std::shared_ptr<ReadAheadFolder>(ReadAheadFolder& parent, std::size_t index,
                                                                       int folderFd, DirectoryListing& listing)>;

    TreeWalker(FileSystem& fs, Fd root, ErrorCallback onError = {}, Attributes attributes = Attributes::all);
    ~TreeWalker();
    TreeWalker(const TreeWalker&) = delete;
    TreeWalker& operator=(const TreeWalker&) = delete;
    void onOtherEntry(OtherCallback callback) { onOther_ = std::move(callback); }
    void readAhead(ReadAhead start) { readAhead_ = std::move(start); }
    void filter(Filter filter) { filter_ = std::move(filter); }
    void listedAhead(ListedAhead take) { listedAhead_ = std::move(take); }
    // Lists the root; answers -errno when the walk cannot be opened at all.
    int open();
    // The next entry; false when the walk is over.
    bool next();
    // Do not enter the entry just reported.
    void skipDescendants() { enterCurrent_ = false; }

    std::string_view name() const { return frames_[depth_].listing.name(frames_[depth_].index - 1); }
    const char* cName() const { return frames_[depth_].listing.cName(frames_[depth_].index - 1); }
    std::string_view relativePath() const { return path_; }
    // Folders between the root and the entry: 0 for an entry directly in the root.
    std::size_t depth() const { return depth_; }
    // Reads the entry's attributes if not read yet; 0 when they were read, else -errno.
    int readAttributes();
    // 0 when the entry's attributes were read, else -errno (with `onDemand`, only after readAttributes).
    int statResult() const { return statResult_; }
    const struct stat& attributes() const { return st_; }
    bool isDirectory() const { return isDirectory_; }
    // The folder that holds the entry, or -errno.
    int parentFd() { return chain_.deepest(); }
    // The listing of the folder that holds the entry, the entry's place in it, and a number that
    // tells this listing apart from every other folder's listed during the walk.
    const DirectoryListing& folderListing() const { return frames_[depth_].listing; }
    std::size_t indexInFolder() const { return frames_[depth_].index - 1; }
    std::uint64_t folderSerial() const { return frames_[depth_].serial; }
    // The entry's copy as read ahead in its folder, when the hook of readAhead was given that copy's
    // folder: see ReadAheadFolder::copy.
    ReadAheadFolder::Answer copyReadAhead(ReadAheadFolder::CopyAttributes& attributes) const {
        const Frame& frame = frames_[depth_];
        return frame.ahead ? frame.ahead->copy(frame.index - 1, attributes) : ReadAheadFolder::Answer::notRead();
    }

private:
    struct Frame {
        DirectoryListing listing;
        std::size_t index = 0;
        std::size_t pathLength = 0;
        std::uint64_t serial = 0;
        std::shared_ptr<ReadAheadFolder> ahead;
    };
    void enter();
    void popFrame();
    // Frames are kept when the walk climbs out of them, so their listings' buffers serve again.
    Frame& pushFrame();

    FileSystem& fs_;
    DirChain chain_;
    ErrorCallback onError_;
    OtherCallback onOther_;
    ReadAhead readAhead_;
    Filter filter_;
    ListedAhead listedAhead_;
    Attributes attributes_;
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;
    std::size_t frameCount_ = 0;
    std::uint64_t serials_ = 0;
    std::string path_;
    struct stat st_ {};
    int statResult_ = -1;
    bool attributesRead_ = false;
    bool isDirectory_ = false;
    bool enterCurrent_ = false;
};

}  // namespace vek
