// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/DriveTools.h"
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
    // Mounts an image made elsewhere, in place (a drive's state after a power cut, say), as a desktop
    // would. An exFAT image the driver refuses is first checked and repaired (fsck.exfat), as a user
    // would before trying again; `repaired` then says what the check answered. The image is kept.
    LoopMount(DriveKind kind, const std::filesystem::path& image);
    ~LoopMount();
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    bool mounted() const { return mounted_; }
    // "skipped, because ..." when the drive could not be mounted; empty when it is.
    const std::string& skipReason() const { return skipReason_; }
    // The last line of the file system check's answer when the image would mount only after one.
    const std::string& repaired() const { return repaired_; }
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
    // Makes `image` a fresh, formatted drive of `kind` (not tmpfs) of that size; its folder also takes
    // the tools' output. Answers why it could not, or nothing.
    static std::string format(DriveKind kind, const std::filesystem::path& image, std::uint64_t sizeBytes);

private:
    // Whether the drive can be mounted here: root, FUSE where the kind needs it.
    bool allowed();
    bool mount();
    bool mountExfat();
    bool skip(const std::string& why);
    int runTool(const std::vector<std::string>& argv, std::string* output = nullptr) {
        return test::runTool(argv, dir_.path(), output);
    }

    DriveKind kind_;
    TempDir dir_;  // first member: removed only after the drive is unmounted
    std::filesystem::path image_;
    std::filesystem::path mountPoint_;
    bool existing_ = false;  // made elsewhere: repaired if need be, never formatted
    bool mounted_ = false;
    std::string skipReason_;
    std::string repaired_;
};

// For test names and messages.
inline void PrintTo(DriveKind kind, std::ostream* out) { *out << LoopMount::name(kind); }

}  // namespace vek::test
