// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace vek::bench {

// A drive slower than the machine's disk, as external drives are: an ext4 image attached to a loop
// device and mounted, whose reads and writes are held to a rate by a rule of the root blkio cgroup
// (v1). A rule of the root group applies to every bio sent to the device, those of the writeback
// flusher included, so buffered writes wait for the rate as much as direct ones. Needs root.
// Destruction lifts the rule, unmounts, detaches and removes the image and the mount point.
class ThrottledDrive {
public:
    // Why the drive could not be set up, in a few words for a row of the table.
    struct Unavailable : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // `image` and `mountPoint` must not exist yet; the image is sparse, `bytes` long.
    ThrottledDrive(const std::filesystem::path& image, const std::filesystem::path& mountPoint, std::int64_t bytes,
                   std::int64_t bytesPerSecond);
    ~ThrottledDrive() { release(); }
    ThrottledDrive(const ThrottledDrive&) = delete;
    ThrottledDrive& operator=(const ThrottledDrive&) = delete;

    const std::filesystem::path& mountPoint() const { return mountPoint_; }

private:
    void setUp(const std::filesystem::path& image, const std::filesystem::path& mountPoint, std::int64_t bytes,
               std::int64_t bytesPerSecond);
    void release() noexcept;

    // Each is set once that step is done, so that release() undoes exactly what was done.
    std::filesystem::path image_, mountPoint_;
    std::string loop_;    // /dev/loopN
    std::string device_;  // its "major:minor", the key of the throttle rules
    bool mounted_ = false;
};

}  // namespace vek::bench
