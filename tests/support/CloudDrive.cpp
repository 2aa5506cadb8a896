// SPDX-License-Identifier: GPL-3.0-or-later
#define FUSE_USE_VERSION 31
#include "support/CloudDrive.h"

#include <fuse.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "support/DriveTools.h"

namespace vek::test {

namespace {

// Serves a tree of nodes held in memory as a FUSE file system. Each kernel request reaches a
// callback below, which mostly finds its drive through the private data of the FUSE context and
// hands the request on; a few answer by themselves. The drive's operations take the mutex, walk
// the path from the root node and answer 0, a byte count or a negative errno. The constructor
// mounts the drive and starts the request loop on another thread; the destructor must end that
// loop before the handle and the tree go away.
CloudDrive& self() { return *static_cast<CloudDrive*>(fuse_get_context()->private_data); }

// With the three timeouts at 0 the kernel keeps no names, attributes or failed lookups, so a
// change in the tree shows at the next call. What is returned here becomes the private data of
// later callbacks: without it self() would have no drive.
void* onInit(fuse_conn_info*, fuse_config* config) {
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->use_ino = 0;
    return fuse_get_context()->private_data;
}

int onGetattr(const char* path, struct stat* st, fuse_file_info*) { return self().getattr(path, st); }
// The entries are gathered under the drive's lock and handed to libfuse after it is released.
// Offset 0 in each fill call means the whole folder is given in one go, so the offset asked for is
// ignored.
int onReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    std::map<std::string, struct stat> entries;
    if (int r = self().readdir(path, entries); r != 0) return r;
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
    for (const auto& [name, st] : entries) fill(buffer, name.c_str(), &st, 0, fuse_fill_dir_flags{});
    return 0;
}
// Folders and files share make() and remove(); the last argument says which of the two the caller
// asked for.
int onMkdir(const char* path, mode_t mode) { return self().make(path, mode, true); }
int onRmdir(const char* path) { return self().remove(path, true); }
int onUnlink(const char* path) { return self().remove(path, false); }
int onCreate(const char* path, mode_t mode, fuse_file_info*) { return self().make(path, mode, false); }
// Only checks that the entry exists. No handle is kept, so each read and write looks its path up
// again.
int onOpen(const char* path, fuse_file_info*) {
    struct stat st;
    return self().getattr(path, &st);
}
int onRename(const char* from, const char* to, unsigned flags) { return self().rename(from, to, flags); }
int onLink(const char* from, const char* to) { return self().link(from, to); }
int onChmod(const char* path, mode_t mode, fuse_file_info*) { return self().chmod(path, mode); }
// Succeeds without changing anything: getattr goes on showing the owner set in the refusals.
int onChown(const char*, uid_t, gid_t, fuse_file_info*) { return 0; }
int onUtimens(const char* path, const struct timespec times[2], fuse_file_info*) { return self().utimens(path, times); }
int onTruncate(const char* path, off_t size, fuse_file_info*) { return self().truncate(path, size); }
int onRead(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*) {
    return self().read(path, buffer, size, offset);
}
int onWrite(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info*) {
    return self().write(path, buffer, size, offset);
}
// Fixed figures, whatever the tree holds: 2^20 blocks of 4096 bytes, that is 4 GiB, all of them
// free.
int onStatfs(const char*, struct statvfs* st) {
    std::memset(st, 0, sizeof *st);
    st->f_bsize = st->f_frsize = 4096;
    st->f_blocks = st->f_bfree = st->f_bavail = 1 << 20;
    st->f_namemax = 255;
    return 0;
}
int onFsync(const char*, int, fuse_file_info*) { return 0; }

// Starts after the leading slash and drops empty parts: "/a//b" gives "a" and "b", and "/" gives
// an empty list, which find() takes as the root.
std::vector<std::string> parts(const std::string& path) {
    std::vector<std::string> out;
    std::size_t start = 1;
    while (start < path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) out.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

}  // namespace

// Each early return leaves fuse_ null, so mounted() is false, skipReason_ says why and the
// destructor has nothing to undo. The root node is complete before the mount, since requests may
// come as soon as the loop runs.
CloudDrive::CloudDrive(Refusals refusals)
    : refusals_(refusals), mountPoint_(dir_ / "cloud"), root_(std::make_shared<Node>()) {
    root_->folder = true;
    stamp(*root_);
    root_->mode = 0755;
    std::filesystem::create_directory(mountPoint_);
    if (::geteuid() != 0) {
        skipReason_ = "skipped: mounting a FUSE drive needs root";
        return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        skipReason_ = "skipped: /dev/fuse is not usable here";
        return;
    }
    // One table serves all drives: it holds no drive of its own, as `this` goes to mountFuse
    // separately.
    static const fuse_operations operations = [] {
        fuse_operations ops{};
        ops.init = onInit;
        ops.getattr = onGetattr;
        ops.readdir = onReaddir;
        ops.mkdir = onMkdir;
        ops.rmdir = onRmdir;
        ops.unlink = onUnlink;
        ops.create = onCreate;
        ops.open = onOpen;
        ops.rename = onRename;
        ops.link = onLink;
        ops.chmod = onChmod;
        ops.chown = onChown;
        ops.utimens = onUtimens;
        ops.truncate = onTruncate;
        ops.read = onRead;
        ops.write = onWrite;
        ops.statfs = onStatfs;
        ops.fsync = onFsync;
        return ops;
    }();
    std::string why;
    struct fuse* made = mountFuse(operations, "vek-cloud-drive", mountPoint_, this, why);
    if (!made) {
        skipReason_ = "skipped: " + why;
        return;
    }
    fuse_ = made;
    // Started last, when the members it reaches are set up. The loop uses several threads, so
    // operations can arrive at the same time.
    loop_ = std::thread([made] { fuse_loop_mt(made, 0); });
}

CloudDrive::~CloudDrive() {
    if (!fuse_) return;
    // This only sets a flag, which a loop waiting for a request does not notice; the unmount that
    // follows ends the wait. The join has to come before fuse_destroy, because the loop still uses
    // the handle.
    fuse_exit(fuse_);
    ::umount2(mountPoint_.c_str(), MNT_DETACH);
    loop_.join();
    fuse_unmount(fuse_);
    fuse_destroy(fuse_);
}

// Locked because the loop's threads raise the count while a test reads it. Refused extending
// truncates count as well as writes.
int CloudDrive::seeksRefused() const {
    std::lock_guard lock(mutex_);
    return seeksRefused_;
}

// Outside the constructor, callers hold the mutex.
void CloudDrive::stamp(Node& node) { ::clock_gettime(CLOCK_REALTIME, &node.mtime); }

// The caller holds the mutex. A missing part and a path that leads through a file both give null,
// which the operations answer with ENOENT.
std::shared_ptr<CloudDrive::Node> CloudDrive::find(const std::string& path) const {
    std::shared_ptr<Node> node = root_;
    for (const auto& part : parts(path)) {
        if (!node->folder) return nullptr;
        auto child = node->children.find(part);
        if (child == node->children.end()) return nullptr;
        node = child->second;
    }
    return node;
}

// "/a/b" gives the folder "/a" and the name "b"; for "/b" the slash is at 0, so the root is looked
// up. The root itself has no parent and gives null.
std::shared_ptr<CloudDrive::Node> CloudDrive::parentOf(const std::string& path, std::string& name) const {
    auto names = parts(path);
    if (names.empty()) return nullptr;
    name = names.back();
    const std::size_t slash = path.rfind('/');
    auto parent = find(slash == 0 ? "/" : path.substr(0, slash));
    return parent && parent->folder ? parent : nullptr;
}

int CloudDrive::getattr(const char* path, struct stat* st) {
    std::lock_guard lock(mutex_);
    auto node = find(path);
    if (!node) return -ENOENT;
    std::memset(st, 0, sizeof *st);
    st->st_mode = (node->folder ? S_IFDIR : S_IFREG) | node->mode;
    st->st_nlink = node->folder ? 2 : 1;
    st->st_uid = refusals_.owner;
    st->st_size = static_cast<off_t>(node->data.size());
    // Rounded up to units of 512 bytes: 1000 bytes take 2 blocks.
    st->st_blocks = (st->st_size + 511) / 512;
    // A node keeps a single time, shown as all three.
    st->st_mtim = node->mtime;
    st->st_ctim = node->mtime;
    st->st_atim = node->mtime;
    return 0;
}

int CloudDrive::readdir(const char* path, std::map<std::string, struct stat>& entries) {
    std::lock_guard lock(mutex_);
    auto node = find(path);
    if (!node) return -ENOENT;
    if (!node->folder) return -ENOTDIR;
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    for (const auto& [name, child] : node->children) {
        // Whole seconds are compared: a file made at 10.9 is listed from 12.0 on. Until then
        // getattr still finds it by name.
        if (refusals_.listsFilesLate && !child->folder && now.tv_sec - child->made.tv_sec < 2) continue;
        struct stat st {};
        st.st_mode = child->folder ? S_IFDIR : S_IFREG;
        entries.emplace(name, st);
    }
    return 0;
}

int CloudDrive::make(const char* path, mode_t mode, bool folder) {
    std::lock_guard lock(mutex_);
    std::string name;
    auto parent = parentOf(path, name);
    if (!parent) return -ENOENT;
    if (parent->children.count(name)) return -EEXIST;
    auto node = std::make_shared<Node>();
    node->folder = folder;
    // The mask keeps permission bits only, as the type comes from `folder`: 0100600 becomes 0600.
    node->mode = refusals_.keepsModes ? (mode & 07777) : (folder ? 0755 : 0644);
    stamp(*node);
    // Kept apart from mtime, which writes and utimens move, so that a late listing counts from the
    // creation.
    node->made = node->mtime;
    parent->children.emplace(name, node);
    return 0;
}

int CloudDrive::remove(const char* path, bool folder) {
    std::lock_guard lock(mutex_);
    std::string name;
    auto parent = parentOf(path, name);
    if (!parent) return -ENOENT;
    auto it = parent->children.find(name);
    if (it == parent->children.end()) return -ENOENT;
    if (it->second->folder != folder) return folder ? -ENOTDIR : -EISDIR;
    if (folder && !it->second->children.empty()) return -ENOTEMPTY;
    // Only this name goes; the node lives on while another link holds it.
    parent->children.erase(it);
    return 0;
}

int CloudDrive::rename(const char* from, const char* to, unsigned flags) {
    if (flags != 0) return -EINVAL;  // neither "no replace" nor "exchange" on such mounts
    std::lock_guard lock(mutex_);
    std::string fromName, toName;
    auto fromParent = parentOf(from, fromName);
    auto toParent = parentOf(to, toName);
    if (!fromParent || !toParent) return -ENOENT;
    auto it = fromParent->children.find(fromName);
    if (it == fromParent->children.end()) return -ENOENT;
    auto moved = it->second;
    auto there = toParent->children.find(toName);
    if (there != toParent->children.end()) {
        // Both names are links to one node: POSIX has rename succeed and leave both in place.
        if (there->second == moved) return 0;
        if (there->second->folder && !there->second->children.empty()) return -ENOTEMPTY;
    }
    fromParent->children.erase(fromName);
    toParent->children[toName] = moved;
    return 0;
}

int CloudDrive::link(const char* from, const char* to) {
    if (refusals_.link != 0) return -refusals_.link;
    std::lock_guard lock(mutex_);
    auto node = find(from);
    std::string name;
    auto parent = parentOf(to, name);
    if (!node || !parent) return -ENOENT;
    if (parent->children.count(name)) return -EEXIST;
    // Both names now share one node, so content, mode and time change together.
    parent->children.emplace(name, node);
    return 0;
}

int CloudDrive::chmod(const char* path, mode_t mode) {
    std::lock_guard lock(mutex_);
    auto node = find(path);
    if (!node) return -ENOENT;
    if (refusals_.keepsModes) node->mode = mode & 07777;
    return 0;
}

int CloudDrive::utimens(const char* path, const struct timespec times[2]) {
    std::lock_guard lock(mutex_);
    auto node = find(path);
    if (!node) return -ENOENT;
    // Checked after the lookup, so a missing path still fails.
    if (!refusals_.keepsTimes) return 0;
    // Only times[1], the modification time, is used. The special values sit in tv_nsec, so they
    // are tested before the time is taken as it stands.
    if (times[1].tv_nsec == UTIME_NOW)
        stamp(*node);
    else if (times[1].tv_nsec != UTIME_OMIT)
        node->mtime = times[1];
    return 0;
}

int CloudDrive::truncate(const char* path, off_t size) {
    std::lock_guard lock(mutex_);
    auto node = find(path);
    if (!node) return -ENOENT;
    if (node->folder) return -EISDIR;
    // With 100 bytes held, a size of 100 or less passes and 101 is refused. Where growing is
    // allowed, resize fills with zero bytes.
    if (refusals_.inOrderOnly && static_cast<std::size_t>(size) > node->data.size()) {
        ++seeksRefused_;
        return -ESPIPE;
    }
    node->data.resize(static_cast<std::size_t>(size));
    stamp(*node);
    return 0;
}

int CloudDrive::read(const char* path, char* buffer, std::size_t size, off_t offset) {
    std::lock_guard lock(mutex_);
    auto node = find(path);
    if (!node) return -ENOENT;
    // Reading at or past the end gives 0 bytes, and the subtraction below cannot wrap. With 10
    // bytes held, a read at 8 gives 2.
    if (static_cast<std::size_t>(offset) >= node->data.size()) return 0;
    const std::size_t n = std::min(size, node->data.size() - static_cast<std::size_t>(offset));
    std::memcpy(buffer, node->data.data() + offset, n);
    return static_cast<int>(n);
}

int CloudDrive::write(const char* path, const char* buffer, std::size_t size, off_t offset) {
    std::lock_guard lock(mutex_);
    auto node = find(path);
    if (!node) return -ENOENT;
    const auto at = static_cast<std::size_t>(offset);
    // Only appending passes: with 100 bytes held, offset 100 is taken, while 50 and 200 are both
    // refused.
    if (refusals_.inOrderOnly && at != node->data.size()) {
        ++seeksRefused_;
        return -ESPIPE;
    }
    // Grows only when the write ends past the data: on 10 bytes, 4 bytes at 8 make 12, and 4 at 20
    // make 24 with zeros in the gap.
    if (node->data.size() < at + size) node->data.resize(at + size);
    std::memcpy(node->data.data() + at, buffer, size);
    stamp(*node);
    return static_cast<int>(size);
}

}  // namespace vek::test
