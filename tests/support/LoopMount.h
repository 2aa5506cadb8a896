// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace vek::test {

// The file systems people's drives carry, each mounted the way a Linux desktop mounts it.
enum class DriveKind { ext4, tmpfs, exfat, fat, ntfs };

// A drive of a given kind, made fresh as an image file in its own temporary folder, formatted and
// mounted at a mount point of its own (so tests running side by side never meet), and unmounted
// (lazily if still busy) when the object goes. Mounting needs root and the kind's tools; when either
// is missing the drive is not mounted and `skipReason` says why, for GTEST_SKIP.
//   ext4  - mkfs.ext4, the kernel's ext4 through a loop device
//   tmpfs - the kernel's tmpfs (no image)
//   exfat - mkfs.exfat (exfatprogs), exfat-fuse on a loop device
//   fat   - mkfs.vfat (dosfstools), fusefat; the kernel's vfat where fusefat is missing
//   ntfs  - mkfs.ntfs and ntfs-3g in Windows name mode, as desktops mount it
class LoopMount {
public:
    explicit LoopMount(DriveKind kind, std::uint64_t sizeBytes = 64ull << 20);
    ~LoopMount();
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    bool mounted() const { return mounted_; }
    // "skipped, because ..." when the drive could not be mounted; empty when it is.
    const std::string& skipReason() const { return skipReason_; }
    // The mount point; an empty folder whenever the drive is not mounted.
    const std::filesystem::path& path() const { return mountPoint_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return mountPoint_ / rel; }
    // Takes the drive away now, as a pulled plug would: a lazy unmount, open files and all. Files
    // still open keep working on the detached drive until they are closed.
    void detach();
    // The same, and then a FUSE driver's process ends too, so what is still open fails from then on
    // (ENOTCONN), as on a stick pulled out. False when the drive has no such process.
    bool detachAndStopDriver();

    static const char* name(DriveKind kind);

private:
    bool prepare(std::uint64_t sizeBytes);
    // The process of the FUSE driver serving this mount point, found by its command line; 0 if none.
    pid_t driverProcess() const;
    bool mount();
    bool skip(const std::string& why);
    // Runs a program (no shell); answers its exit status, its output in `output`.
    int runTool(const std::vector<std::string>& argv, std::string* output = nullptr);

    DriveKind kind_;
    TempDir dir_;  // first member: removed only after the drive is unmounted
    std::filesystem::path image_;
    std::filesystem::path mountPoint_;
    bool mounted_ = false;
    std::string skipReason_;
};

// For test names and messages.
inline void PrintTo(DriveKind kind, std::ostream* out) { *out << LoopMount::name(kind); }

// The full path of a program found on PATH or in the system folders root's PATH holds; empty if none.
std::string findProgram(const std::string& name);

}  // namespace vek::test
