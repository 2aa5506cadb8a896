// SPDX-License-Identifier: GPL-3.0-or-later
#define FUSE_USE_VERSION 31
#include "support/WriteLogDrive.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <linux/falloc.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "core/fs/FileSystem.h"
#include "core/fs/PosixFileSystem.h"

namespace vek::test {

namespace {

// The one file the file system serves: the drive.
constexpr const char* kDiskFile = "disk";
constexpr const char* kDiskPath = "/disk";

WriteLogDrive& self() { return *static_cast<WriteLogDrive*>(fuse_get_context()->private_data); }

void* onInit(fuse_conn_info* connection, fuse_config* config) {
    // Every write must reach the log when the kernel issues it, in the order it completes: no page
    // cache on the file, and above all no write-back cache that would hold writes and send them later
    // in an order of its own.
    connection->want &= ~static_cast<unsigned>(FUSE_CAP_WRITEBACK_CACHE);
    config->direct_io = 1;
    config->kernel_cache = 0;
    return fuse_get_context()->private_data;
}

int onGetattr(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    st->st_uid = ::getuid();
    st->st_gid = ::getgid();
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, kDiskPath) == 0) {
        st->st_mode = S_IFREG | 0600;
        st->st_nlink = 1;
        st->st_size = static_cast<off_t>(self().size());
        return 0;
    }
    return -ENOENT;
}

int onReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
    fill(buffer, kDiskFile, nullptr, 0, fuse_fill_dir_flags{});
    return 0;
}

int onOpen(const char* path, fuse_file_info* info) {
    if (std::strcmp(path, kDiskPath) != 0) return -ENOENT;
    info->direct_io = 1;
    info->keep_cache = 0;
    return 0;
}

int onRead(const char*, char* buffer, size_t size, off_t offset, fuse_file_info*) {
    return self().read(buffer, size, offset);
}

int onWrite(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info*) {
    return self().write(buffer, size, offset);
}

// A loop device hands each flush of the drive's cache to its file as an fsync.
int onFsync(const char*, int, fuse_file_info*) {
    self().flushed();
    return 0;
}

// A close: no promise about the disk, so no flush point.
int onFlush(const char*, fuse_file_info*) { return 0; }

int onTruncate(const char*, off_t size, fuse_file_info*) {
    return static_cast<std::uint64_t>(size) == self().size() ? 0 : -EPERM;
}

// How a loop device passes on discards and writes of zeros.
int onFallocate(const char*, int mode, off_t offset, off_t length, fuse_file_info*) {
    if ((mode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE)) != 0) return self().zeroRange(offset, length);
    if ((mode & ~FALLOC_FL_KEEP_SIZE) == 0) return 0;  // room for data the image already has
    return -EOPNOTSUPP;
}

int writeAll(int fd, const char* bytes, std::size_t size, off_t offset) {
    while (size > 0) {
        ssize_t n = ::pwrite(fd, bytes, size, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return 0;
}

int writeZeros(int fd, off_t offset, off_t length) {
    if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length) == 0) return 0;
    static const std::string zeros(1 << 16, '\0');
    while (length > 0) {
        const auto chunk = static_cast<std::size_t>(std::min<off_t>(length, static_cast<off_t>(zeros.size())));
        if (int r = writeAll(fd, zeros.data(), chunk, offset); r != 0) return r;
        offset += static_cast<off_t>(chunk);
        length -= static_cast<off_t>(chunk);
    }
    return 0;
}

// Copies an image file's data, leaving its holes (most of a fresh image) holes.
void copyImage(const std::filesystem::path& from, const std::filesystem::path& to) {
    Fd in(systemFileSystem(), ::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    Fd out(systemFileSystem(), ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    struct stat st {};
    if (!in.valid() || !out.valid() || ::fstat(in.get(), &st) != 0 || ::ftruncate(out.get(), st.st_size) != 0)
        throw std::runtime_error("cannot copy " + from.string() + " to " + to.string() + ": " + std::strerror(errno));
    std::vector<char> buffer(1 << 20);
    for (off_t offset = 0; offset < st.st_size;) {
        off_t data = ::lseek(in.get(), offset, SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // only a hole is left
        if (data < 0) throw std::runtime_error("cannot read " + from.string() + ": " + std::strerror(errno));
        off_t hole = ::lseek(in.get(), data, SEEK_HOLE);
        if (hole < 0) hole = st.st_size;
        for (off_t at = data; at < hole;) {
            const auto want = static_cast<std::size_t>(std::min<off_t>(hole - at, static_cast<off_t>(buffer.size())));
            ssize_t n = ::pread(in.get(), buffer.data(), want, at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || writeAll(out.get(), buffer.data(), static_cast<std::size_t>(n), at) != 0)
                throw std::runtime_error("cannot copy " + from.string() + " to " + to.string());
            at += n;
        }
        offset = hole;
    }
}

}  // namespace

WriteLogDrive::WriteLogDrive(DriveKind kind, std::uint64_t sizeBytes)
    : kind_(kind), size_(sizeBytes), start_(dir_ / "start.img"), image_(dir_ / "drive.img"), served_(dir_ / "served") {
    std::filesystem::create_directory(served_);
    if (kind_ != DriveKind::ext4 && kind_ != DriveKind::exfat) {
        skip(std::string("a write log is kept only for ext4 and exFAT drives, not ") + LoopMount::name(kind_));
        return;
    }
    if (::geteuid() != 0) {
        skip("serving and mounting a drive needs root");
        return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0 || !kernelHas("fuse")) {
        skip("the kernel offers no FUSE here (/dev/fuse)");
        return;
    }
    if (std::string why = LoopMount::format(kind_, image_, size_); !why.empty()) {
        skip(why);
        return;
    }
    try {
        copyImage(image_, start_);
    } catch (const std::exception& e) {
        skip(e.what());
        return;
    }
    imageFd_ = ::open(image_.c_str(), O_RDWR | O_CLOEXEC);
    if (imageFd_ < 0) {
        skip("the image cannot be opened: " + std::string(std::strerror(errno)));
        return;
    }
    if (serve()) mount();
}

WriteLogDrive::~WriteLogDrive() {
    if (mount_) {
        mount_.reset();
        released(10);
    }
    stopServing();
    if (imageFd_ >= 0) ::close(imageFd_);
}

bool WriteLogDrive::skip(const std::string& why) {
    skipReason_ = "skipped, because " + why;
    return false;
}

bool WriteLogDrive::serve() {
    static const fuse_operations operations = [] {
        fuse_operations ops{};
        ops.init = onInit;
        ops.getattr = onGetattr;
        ops.readdir = onReaddir;
        ops.open = onOpen;
        ops.read = onRead;
        ops.write = onWrite;
        ops.fsync = onFsync;
        ops.flush = onFlush;
        ops.truncate = onTruncate;
        ops.fallocate = onFallocate;
        return ops;
    }();
    std::string why;
    struct fuse* made = mountFuse(operations, "vek-write-log-drive", served_, this, why);
    if (!made) return skip(why);
    fuse_ = made;
    // Several threads: a loop device keeps several requests under way at once.
    loop_ = std::thread([made] { fuse_loop_mt(made, 0); });
    struct stat st {};
    if (::stat(served_.c_str(), &st) == 0) fuseDevice_ = st.st_dev;
    return true;
}

void WriteLogDrive::stopServing() {
    if (!fuse_) return;
    fuse_exit(fuse_);
    if (!released(0) && fuseDevice_ != 0) {
        // A loop device that never let go of the file (a test's descriptor still open on the drive)
        // would keep the connection, and the loop's threads, alive for ever: end it by hand.
        const std::string connections = "/sys/fs/fuse/connections";
        const std::string connection = connections + "/" + std::to_string(minor(fuseDevice_));
        const bool mounted = !std::filesystem::exists(connection) &&
                             runTool({"mount", "-t", "fusectl", "fusectl", connections}, dir_.path()) == 0;
        std::ofstream(connection + "/abort") << "1\n";
        if (mounted) runTool({"umount", connections}, dir_.path());
    }
    // The kernel ends the connection when the file system is unmounted; the loop's threads then read
    // the end and return. Only after them is the device closed (fuse_unmount), never under their reads.
    ::umount2(served_.c_str(), MNT_DETACH);
    loop_.join();
    fuse_unmount(fuse_);
    fuse_destroy(fuse_);
    fuse_ = nullptr;
}

bool WriteLogDrive::mount() {
    mount_.emplace(kind_, served_ / kDiskFile);
    if (mount_->mounted()) return true;
    skipReason_ = mount_->skipReason();
    mount_.reset();
    released(10);
    return false;
}

bool WriteLogDrive::released(int seconds) const {
    // The kernel names a loop device's file by the path it was opened at, links resolved.
    std::error_code ec;
    const std::string served = (std::filesystem::canonical(dir_.path(), ec) / "served" / kDiskFile).string();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        bool held = false;
        for (const auto& device : std::filesystem::directory_iterator("/sys/block", ec)) {
            if (!device.path().filename().string().starts_with("loop")) continue;
            std::ifstream in(device.path() / "loop" / "backing_file");
            std::string file;
            if (std::getline(in, file) && file == served) held = true;
        }
        if (!held) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void WriteLogDrive::unmount() {
    if (!mount_) return;
    // A FUSE driver (exfat-fuse) writes what it still holds as it ends, after the unmount returns; the
    // kernel writes the loop device's cache when the last user closes it. Then the device lets go.
    mount_.reset();
    if (!released(30))
        throw std::runtime_error("the drive is still in use after its unmount: its last writes may be missing");
}

void WriteLogDrive::rebase() {
    unmount();
    {
        std::lock_guard lock(mutex_);
        copyImage(image_, start_);
        log_.clear();
        flushes_.clear();
    }
    if (!mount()) throw std::runtime_error("the drive did not mount again: " + skipReason_);
}

std::size_t WriteLogDrive::writes() const {
    std::lock_guard lock(mutex_);
    return log_.size();
}

std::vector<std::size_t> WriteLogDrive::flushPoints() const {
    std::lock_guard lock(mutex_);
    return flushes_;
}

void WriteLogDrive::replayOnto(std::size_t prefix, const std::filesystem::path& image) const {
    std::lock_guard lock(mutex_);
    if (prefix > log_.size())
        throw std::runtime_error("the log holds " + std::to_string(log_.size()) + " writes, not " +
                                 std::to_string(prefix));
    copyImage(start_, image);
    Fd out(systemFileSystem(), ::open(image.c_str(), O_WRONLY | O_CLOEXEC));
    if (!out.valid()) throw std::runtime_error("cannot open " + image.string() + ": " + std::strerror(errno));
    for (std::size_t i = 0; i < prefix; ++i) {
        const Write& w = log_[i];
        const auto offset = static_cast<off_t>(w.offset);
        const int r = w.bytes.empty() ? writeZeros(out.get(), offset, static_cast<off_t>(w.length))
                                      : writeAll(out.get(), w.bytes.data(), w.bytes.size(), offset);
        if (r != 0) throw std::runtime_error("cannot write " + image.string() + ": " + std::strerror(-r));
    }
}

int WriteLogDrive::read(char* buffer, std::size_t size, off_t offset) const {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(imageFd_, buffer + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -errno;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<int>(done);
}

int WriteLogDrive::write(const char* buffer, std::size_t size, off_t offset) {
    if (offset < 0 || static_cast<std::uint64_t>(offset) + size > size_) return -ENOSPC;
    if (size == 0) return 0;
    // Applied and logged under one lock: the log's order is the order the image saw.
    std::lock_guard lock(mutex_);
    if (int r = writeAll(imageFd_, buffer, size, offset); r != 0) return r;
    log_.push_back({static_cast<std::uint64_t>(offset), size, std::string(buffer, size)});
    return static_cast<int>(size);
}

int WriteLogDrive::zeroRange(off_t offset, off_t length) {
    if (offset < 0 || length < 0 || static_cast<std::uint64_t>(offset + length) > size_) return -EINVAL;
    if (length == 0) return 0;
    std::lock_guard lock(mutex_);
    if (int r = writeZeros(imageFd_, offset, length); r != 0) return r;
    log_.push_back({static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(length), {}});
    return 0;
}

void WriteLogDrive::flushed() {
    std::lock_guard lock(mutex_);
    if (flushes_.empty() || flushes_.back() != log_.size()) flushes_.push_back(log_.size());
}

}  // namespace vek::test
