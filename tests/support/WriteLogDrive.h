// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopMount.h"
#include "support/TempDir.h"

struct fuse;

namespace vek::test {

// A drive whose every write is kept, to ask afterwards what it would hold had the power gone at any
// moment. A fresh image of `kind` (ext4, or exFAT through exfat-fuse) is served by this process as
// the one file of a small FUSE file system, without any cache between the kernel and it: each write
// to that file lands in the image and is appended to a log, and each fsync (how a loop device passes
// on a flush of the drive's cache) marks a flush point in the log. A loop device on that file
// carries the file system, mounted at `path()` as LoopMount mounts drives of its kind.
//
// Analysis happens while unmounted, when every write has reached the log: `replayOnto` writes the
// image as it was before the run plus any first part of the log, which `LoopMount(kind, image)`
// mounts as the drive found after the power cut. Needs root, /dev/fuse and the kind's tools; without
// them nothing is mounted and `skipReason` says why, for GTEST_SKIP.
class WriteLogDrive {
public:
    explicit WriteLogDrive(DriveKind kind, std::uint64_t sizeBytes = 64ull << 20);
    ~WriteLogDrive();
    WriteLogDrive(const WriteLogDrive&) = delete;
    WriteLogDrive& operator=(const WriteLogDrive&) = delete;

    bool mounted() const { return mount_.has_value(); }
    const std::string& skipReason() const { return skipReason_; }
    DriveKind kind() const { return kind_; }
    // Where the file system is mounted; a new folder at each mount.
    const std::filesystem::path& path() const { return mount_ ? mount_->path() : nothing_; }

    // Unmounts the file system and lets go of its loop device, waiting until the drive is no longer
    // in use: from then on every write is in the log. Throws std::runtime_error when the drive stays
    // busy (then writes may still be missing from the log).
    void unmount();
    // Takes the image as it is now as the one the log starts from, the log emptied, and mounts the
    // drive again: a drive that already holds what the runs so far wrote.
    void rebase();

    // Writes in the log so far.
    std::size_t writes() const;
    // Each flush point: how many writes came before that flush, in order, each once.
    std::vector<std::size_t> flushPoints() const;
    // Writes `image`: the image the log starts from plus the first `prefix` writes of the log, which is
    // the drive as it is when the power goes right after that write. Throws std::runtime_error.
    void replayOnto(std::size_t prefix, const std::filesystem::path& image) const;
    // The image the log starts from, and the image as written so far.
    const std::filesystem::path& startingImage() const { return start_; }
    const std::filesystem::path& image() const { return image_; }

    // Called by the file system's threads.
    int read(char* buffer, std::size_t size, off_t offset) const;
    int write(const char* buffer, std::size_t size, off_t offset);
    int zeroRange(off_t offset, off_t length);
    void flushed();
    std::uint64_t size() const { return size_; }

private:
    struct Write {
        std::uint64_t offset;
        std::uint64_t length;
        std::string bytes;  // empty: `length` zero bytes
    };

    bool serve();
    void stopServing();
    bool mount();
    // Waits until no loop device holds the served file any more.
    bool released(int seconds) const;
    bool skip(const std::string& why);

    DriveKind kind_;
    TempDir dir_;  // first member: removed only after everything is unmounted
    std::uint64_t size_;
    std::filesystem::path start_, image_, served_;
    std::filesystem::path nothing_;
    std::string skipReason_;
    int imageFd_ = -1;
    struct fuse* fuse_ = nullptr;
    dev_t fuseDevice_ = 0;  // the FUSE connection's, to end it should a loop device never let go
    std::thread loop_;
    std::optional<LoopMount> mount_;

    mutable std::mutex mutex_;
    std::vector<Write> log_;
    std::vector<std::size_t> flushes_;
};

}  // namespace vek::test
