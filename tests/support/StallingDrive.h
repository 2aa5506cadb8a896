// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "support/TempDir.h"

struct fuse;

namespace vek::test {

// A drive that stops answering on demand, as a network share or a FUSE driver that hangs: a small
// FUSE file system served by this process, mounted at a folder of its own, holding one empty
// folder, "dest". While stalled, every look-up of "dest" (or below it) waits until released; the
// drive keeps no cache, so every stat in the test reaches it. Mounting needs root and /dev/fuse;
// when it cannot be mounted `skipReason` says why, for GTEST_SKIP. The destructor releases every
// waiting look-up, then unmounts.
class StallingDrive {
public:
    StallingDrive();
    ~StallingDrive();
    StallingDrive(const StallingDrive&) = delete;
    StallingDrive& operator=(const StallingDrive&) = delete;

    bool mounted() const { return fuse_ != nullptr; }
    const std::string& skipReason() const { return skipReason_; }
    const std::filesystem::path& path() const { return mountPoint_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return mountPoint_ / rel; }

    // From now on, look-ups of "dest" wait.
    void stall();
    // Lets every waiting look-up answer, and stops stalling.
    void release();
    // Look-ups of "dest" that have been held so far, waiting or released.
    int held() const;

    // Called by the file system's threads.
    int getattr(const char* path, struct stat* st);

private:
    TempDir dir_;  // first member: removed only after the drive is unmounted
    std::filesystem::path mountPoint_;
    std::string skipReason_;
    struct fuse* fuse_ = nullptr;
    std::thread loop_;

    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool stalled_ = false;
    int held_ = 0;
};

}  // namespace vek::test
