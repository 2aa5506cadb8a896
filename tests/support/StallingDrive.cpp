// SPDX-License-Identifier: GPL-3.0-or-later
#define FUSE_USE_VERSION 31
#include "support/StallingDrive.h"

#include <fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/DriveTools.h"

namespace vek::test {

namespace {

StallingDrive& self() { return *static_cast<StallingDrive*>(fuse_get_context()->private_data); }

void* onInit(fuse_conn_info*, fuse_config* config) {
    // No cache of names or attributes: each look-up of the test reaches the drive.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    return fuse_get_context()->private_data;
}

int onGetattr(const char* path, struct stat* st, fuse_file_info*) { return self().getattr(path, st); }

int onReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    if (std::strcmp(path, "/") == 0) {
        fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
        fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
        fill(buffer, "dest", nullptr, 0, fuse_fill_dir_flags{});
        return 0;
    }
    if (std::strcmp(path, "/dest") == 0) {
        fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
        fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
        return 0;
    }
    return -ENOENT;
}

}  // namespace

StallingDrive::StallingDrive() : mountPoint_(dir_ / "drive") {
    std::filesystem::create_directory(mountPoint_);
    if (::geteuid() != 0) {
        skipReason_ = "skipped: mounting a FUSE drive needs root";
        return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        skipReason_ = "skipped: /dev/fuse is not usable here";
        return;
    }
    static const fuse_operations operations = [] {
        fuse_operations ops{};
        ops.init = onInit;
        ops.getattr = onGetattr;
        ops.readdir = onReaddir;
        return ops;
    }();
    std::string why;
    struct fuse* made = mountFuse(operations, "vek-stalling-drive", mountPoint_, this, why);
    if (!made) {
        skipReason_ = "skipped: " + why;
        return;
    }
    fuse_ = made;
    // Several threads, so that a held look-up does not keep the others, or the unmount, waiting.
    loop_ = std::thread([made] { fuse_loop_mt(made, 0); });
}

StallingDrive::~StallingDrive() {
    if (!fuse_) return;
    release();
    // The kernel ends the connection when the drive is unmounted; the loop's threads then read the
    // end and return. Only after them is the device closed (fuse_unmount), never under their reads.
    fuse_exit(fuse_);
    ::umount2(mountPoint_.c_str(), MNT_DETACH);
    loop_.join();
    fuse_unmount(fuse_);
    fuse_destroy(fuse_);
}

void StallingDrive::stall() {
    std::lock_guard lock(mutex_);
    stalled_ = true;
}

void StallingDrive::release() {
    std::lock_guard lock(mutex_);
    stalled_ = false;
    released_.notify_all();
}

int StallingDrive::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

int StallingDrive::getattr(const char* path, struct stat* st) {
    std::memset(st, 0, sizeof *st);
    const bool dest = std::strcmp(path, "/dest") == 0 || std::strncmp(path, "/dest/", 6) == 0;
    if (dest) {
        std::unique_lock lock(mutex_);
        if (stalled_) {
            ++held_;
            released_.wait(lock, [this] { return !stalled_; });
        }
    }
    if (std::strcmp(path, "/") == 0 || std::strcmp(path, "/dest") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        st->st_uid = ::getuid();
        st->st_gid = ::getgid();
        return 0;
    }
    return -ENOENT;
}

}  // namespace vek::test
