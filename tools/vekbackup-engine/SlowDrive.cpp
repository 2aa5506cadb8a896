// SPDX-License-Identifier: GPL-3.0-or-later
// The loop's configuration (its number of threads) came with libfuse 3.12.
#define FUSE_USE_VERSION 312
#include "SlowDrive.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>

namespace vek::bench {

struct SlowDrive::Shown {
    int fd = -1;
    std::filesystem::path path;

    ~Shown() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

namespace fs = std::filesystem;

void warn(const std::string& what) { std::fprintf(stderr, "bench: %s\n", what.c_str()); }

const SlowDrive::Shown& shown() { return *static_cast<const SlowDrive::Shown*>(fuse_get_context()->private_data); }

// libfuse names an entry from the drive's root ("/" for the root itself); the shown folder's
// descriptor takes it relative.
const char* relative(const char* path) { return path[1] ? path + 1 : "."; }

std::filesystem::path fullPath(const char* path) { return shown().path / relative(path); }

void roundTrip() { std::this_thread::sleep_for(SlowDrive::kRoundTrip); }

int result(long answer) { return answer < 0 ? -errno : static_cast<int>(answer); }

DIR* folderOf(const fuse_file_info* fi) { return reinterpret_cast<DIR*>(static_cast<std::uintptr_t>(fi->fh)); }

void* onInit(fuse_conn_info* connection, fuse_config* config) {
    // Names are kept, as a share's client keeps them, but attributes are asked for each time, as
    // they may change behind the client's back: every stat costs one request, by path or relative
    // to an open folder alike.
    config->entry_timeout = 3600;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    // The real inode numbers, so that hard links and moved folders look as they do on the disk.
    config->use_ino = 1;
    // A listing gives names, not attributes: each entry's attributes are a request of their own.
    connection->want &= ~(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO);
    return fuse_get_context()->private_data;
}

// A look-up of a name is answered with its attributes, so both come here.
int onGetattr(const char* path, struct stat* st, fuse_file_info*) {
    roundTrip();
    return result(::fstatat(shown().fd, relative(path), st, AT_SYMLINK_NOFOLLOW));
}

int onReadlink(const char* path, char* buffer, size_t size) {
    if (size == 0) return -EINVAL;
    const ssize_t n = ::readlinkat(shown().fd, relative(path), buffer, size - 1);
    if (n < 0) return -errno;
    buffer[n] = '\0';
    return 0;
}

int onOpen(const char* path, fuse_file_info* fi) {
    roundTrip();
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    const int fd = ::openat(shown().fd, relative(path), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -errno;
    fi->fh = static_cast<std::uint64_t>(fd);
    return 0;
}

int onRead(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    return result(::pread(static_cast<int>(fi->fh), buffer, size, offset));
}

int onRelease(const char*, fuse_file_info* fi) { return result(::close(static_cast<int>(fi->fh))); }

int onStatfs(const char*, struct statvfs* st) { return result(::fstatvfs(shown().fd, st)); }

int onGetxattr(const char* path, const char* name, char* value, size_t size) {
    return result(::lgetxattr(fullPath(path).c_str(), name, value, size));
}

int onListxattr(const char* path, char* names, size_t size) {
    return result(::llistxattr(fullPath(path).c_str(), names, size));
}

int onOpendir(const char* path, fuse_file_info* fi) {
    roundTrip();
    const int fd = ::openat(shown().fd, relative(path), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -errno;
    DIR* folder = ::fdopendir(fd);
    if (!folder) {
        const int error = errno;
        ::close(fd);
        return -error;
    }
    fi->fh = reinterpret_cast<std::uintptr_t>(folder);
    return 0;
}

// Every entry with offset 0: libfuse then keeps the whole listing and hands it to the kernel in
// pieces, so a listing is read once, from its start.
int onReaddir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* fi, fuse_readdir_flags) {
    roundTrip();
    DIR* folder = folderOf(fi);
    ::rewinddir(folder);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (!entry) return -errno;
        struct stat st {};
        st.st_ino = entry->d_ino;
        st.st_mode = DTTOIF(entry->d_type);
        if (fill(buffer, entry->d_name, &st, 0, fuse_fill_dir_flags{}) != 0) return -ENOMEM;
    }
}

int onReleasedir(const char*, fuse_file_info* fi) { return result(::closedir(folderOf(fi))); }

fuse_operations operations() {
    fuse_operations ops{};
    ops.init = onInit;
    ops.getattr = onGetattr;
    ops.readlink = onReadlink;
    ops.open = onOpen;
    ops.read = onRead;
    ops.release = onRelease;
    ops.statfs = onStatfs;
    ops.getxattr = onGetxattr;
    ops.listxattr = onListxattr;
    ops.opendir = onOpendir;
    ops.readdir = onReaddir;
    ops.releasedir = onReleasedir;
    return ops;
}

void serve(struct fuse* drive) {
    fuse_loop_config* config = fuse_loop_cfg_create();
    if (config) {
        // Threads are kept rather than made anew for each burst of requests.
        fuse_loop_cfg_set_max_threads(config, SlowDrive::kMaxThreads);
        fuse_loop_cfg_set_idle_threads(config, SlowDrive::kMaxThreads);
        fuse_loop_cfg_set_clone_fd(config, 1);
    }
    (void)fuse_loop_mt(drive, config);
    if (config) fuse_loop_cfg_destroy(config);
}

}  // namespace

SlowDrive::SlowDrive(const fs::path& folder, const fs::path& mountPoint) {
    // A constructor that throws is not followed by its destructor.
    try {
        setUp(folder, mountPoint);
    } catch (...) {
        release();
        throw;
    }
}

SlowDrive::~SlowDrive() { release(); }

void SlowDrive::setUp(const fs::path& folder, const fs::path& mountPoint) {
    if (::geteuid() != 0) throw Unavailable("needs root for a FUSE drive");
    if (::access("/dev/fuse", R_OK | W_OK) != 0) throw Unavailable("no usable /dev/fuse");
    auto shown = std::make_unique<Shown>();
    shown->fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (shown->fd < 0) throw Unavailable("cannot open the folder to show");
    shown->path = folder;
    shown_ = std::move(shown);
    std::error_code error;
    if (!fs::create_directory(mountPoint, error)) throw Unavailable("cannot create the mount point");
    mountPoint_ = mountPoint;

    static const fuse_operations ops = operations();
    std::string program = "vekbackup-slow-drive", options = "-oro,fsname=vekbackup-slow-drive";
    char* argv[] = {program.data(), options.data(), nullptr};
    fuse_args args = FUSE_ARGS_INIT(2, argv);
    fuse_ = fuse_new(&args, &ops, sizeof ops, shown_.get());
    fuse_opt_free_args(&args);
    if (!fuse_) throw Unavailable("libfuse could not set up the drive");
    if (fuse_mount(fuse_, mountPoint.c_str()) != 0) throw Unavailable("the FUSE drive could not be mounted");
    mounted_ = true;
    loop_ = std::thread(serve, fuse_);
    struct stat st;
    if (::stat(mountPoint.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw Unavailable("the FUSE drive does not answer");
}

void SlowDrive::release() noexcept {
    if (fuse_) {
        fuse_exit(fuse_);
        // Unmounting ends the kernel's connection: the loop's threads read the end and return. Only
        // after them is the device closed (fuse_unmount), never under their reads.
        if (mounted_ && ::umount2(mountPoint_.c_str(), 0) != 0) {
            // The loop then ends once the last user lets go of the drive.
            warn("cannot unmount " + mountPoint_.string() + ", detaching it lazily");
            (void)::umount2(mountPoint_.c_str(), MNT_DETACH);
        }
        if (loop_.joinable()) loop_.join();
        if (mounted_) fuse_unmount(fuse_);
        fuse_destroy(fuse_);
        fuse_ = nullptr;
        mounted_ = false;
    }
    std::error_code ignored;
    if (!mountPoint_.empty() && !fs::remove(mountPoint_, ignored))
        warn("cannot remove the mount point " + mountPoint_.string());
    mountPoint_.clear();
    shown_.reset();
}

}  // namespace vek::bench
