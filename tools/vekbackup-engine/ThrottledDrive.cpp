// SPDX-License-Identifier: GPL-3.0-or-later
#include "ThrottledDrive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "BenchSupport.h"

namespace vek::bench {

namespace {

namespace fs = std::filesystem;

constexpr const char* kRuleFiles[] = {"/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device",
                                      "/sys/fs/cgroup/blkio/blkio.throttle.read_bps_device"};

bool writeRule(const char* file, const std::string& rule) {
    std::FILE* f = std::fopen(file, "w");
    if (!f) return false;
    const bool written = std::fputs(rule.c_str(), f) >= 0;
    return std::fclose(f) == 0 && written;
}

void warn(const std::string& what) { std::fprintf(stderr, "bench: %s\n", what.c_str()); }

}  // namespace

ThrottledDrive::ThrottledDrive(const fs::path& image, const fs::path& mountPoint, std::int64_t bytes,
                               std::int64_t bytesPerSecond) {
    // A constructor that throws is not followed by its destructor.
    try {
        setUp(image, mountPoint, bytes, bytesPerSecond);
    } catch (...) {
        release();
        throw;
    }
}

void ThrottledDrive::setUp(const fs::path& image, const fs::path& mountPoint, std::int64_t bytes,
                           std::int64_t bytesPerSecond) {
    int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw Unavailable("cannot create the image");
    image_ = image;
    const bool sized = ::ftruncate(fd, bytes) == 0;
    ::close(fd);
    if (!sized) throw Unavailable("cannot size the image");
    // Inode tables zeroed now rather than by the kernel's background thread after mounting, which
    // would spend the drive's rate during the timed copies.
    if (runProgram({"mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0", image.string()}) != 0)
        throw Unavailable("mkfs.ext4 failed");
    // With direct I/O the loop device writes through to the disk below: buffered, the image's blocks
    // would be cached a second time, and each flush of the drive would write them out again at the
    // speed of that disk, on top of the drive's rate.
    std::string out;
    if (runProgram({"losetup", "--find", "--show", "--direct-io=on", image.string()}, nullptr, &out) != 0)
        throw Unavailable("losetup failed");
    loop_ = out.substr(0, out.find('\n'));
    struct stat st;
    if (::stat(loop_.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) throw Unavailable("no loop device");
    std::error_code error;
    if (!fs::create_directory(mountPoint, error)) throw Unavailable("cannot create the mount point");
    mountPoint_ = mountPoint;
    if (runProgram({"mount", "-t", "ext4", loop_, mountPoint.string()}) != 0) throw Unavailable("mount failed");
    mounted_ = true;
    device_ = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    for (const char* file : kRuleFiles)
        if (!writeRule(file, device_ + " " + std::to_string(bytesPerSecond) + "\n"))
            throw Unavailable("no blkio throttle");
}

void ThrottledDrive::release() noexcept {
    // The rule goes first, so that what is still dirty on the drive is written back at full speed.
    if (!device_.empty())
        for (const char* file : kRuleFiles)
            if (!writeRule(file, device_ + " 0\n")) warn("cannot lift the throttle rule of " + device_ + " in " + file);
    device_.clear();
    try {
        if (mounted_ && runProgram({"umount", mountPoint_.string()}) != 0) {
            warn("cannot unmount " + mountPoint_.string() + ", detaching it lazily");
            (void)runProgram({"umount", "--lazy", mountPoint_.string()});
        }
        mounted_ = false;
        // On a device still in use, the kernel detaches once the last user lets go.
        if (!loop_.empty() && runProgram({"losetup", "--detach", loop_}) != 0) warn("cannot detach " + loop_);
        loop_.clear();
    } catch (...) {
        warn("cannot run umount or losetup");
    }
    std::error_code ignored;
    if (!mountPoint_.empty() && !fs::remove(mountPoint_, ignored))
        warn("cannot remove the mount point " + mountPoint_.string());
    if (!image_.empty() && !fs::remove(image_, ignored)) warn("cannot remove the image " + image_.string());
    mountPoint_.clear();
    image_.clear();
}

}  // namespace vek::bench
