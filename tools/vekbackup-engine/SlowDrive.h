// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

struct fuse;

namespace vek::bench {

// A drive where every metadata request waits, as on a network share: a FUSE file system served by
// threads of this process that shows a real folder read-only, and answers each look-up, attribute
// read, folder read and open only after a fixed round trip. Many requests can wait at once, so a
// reader that keeps several in flight gets through sooner. The kernel keeps names but no
// attributes, so that each stat reaches the drive. Needs root and /dev/fuse. Destruction unmounts,
// stops the serving threads and removes the mount point.
class SlowDrive {
public:
    // Why the drive could not be set up, in a few words for a row of the table.
    struct Unavailable : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // A network share's round trip on a local network, paid by each metadata request.
    static constexpr std::chrono::microseconds kRoundTrip{500};
    // Requests answered at once at most; enough that the drive, not its threads, sets the limit for
    // any reader of this machine.
    static constexpr unsigned kMaxThreads = 64;

    // Shows `folder` at `mountPoint`, which must not exist yet.
    SlowDrive(const std::filesystem::path& folder, const std::filesystem::path& mountPoint);
    ~SlowDrive();
    SlowDrive(const SlowDrive&) = delete;
    SlowDrive& operator=(const SlowDrive&) = delete;

    const std::filesystem::path& mountPoint() const { return mountPoint_; }

    // What the callbacks of the file system serve from: the shown folder, opened once.
    struct Shown;

private:
    void setUp(const std::filesystem::path& folder, const std::filesystem::path& mountPoint);
    void release() noexcept;

    // Each is set once that step is done, so that release() undoes exactly what was done.
    std::unique_ptr<Shown> shown_;
    std::filesystem::path mountPoint_;
    struct fuse* fuse_ = nullptr;
    bool mounted_ = false;
    std::thread loop_;
};

}  // namespace vek::bench
