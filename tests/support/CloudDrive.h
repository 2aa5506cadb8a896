// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/TempDir.h"

struct fuse;
struct fuse_file_info;

namespace vek::test {

// A drive as a cloud or network mount serves one (rclone over sftp or WebDAV, a share through gvfs):
// a small FUSE file system held in this process's memory, mounted at a folder of its own, that can
// refuse what such mounts refuse. Without cache between the kernel and it. Mounting needs root and
// /dev/fuse; when it cannot be mounted `skipReason` says why, for GTEST_SKIP.
class CloudDrive {
public:
    struct Refusals {
        int link = 0;                 // the errno every link() answers (rclone: EIO); 0 links
        bool inOrderOnly = false;     // a write or an extending truncate past the end answers ESPIPE
        bool keepsModes = true;       // false: chmod succeeds and changes nothing (files 0644, folders 0755)
        bool keepsTimes = true;       // false: setting a time succeeds, and the time is that of the last write
        uid_t owner = 0;              // the user every entry shows (sshfs without idmap: the server's)
        bool listsFilesLate = false;  // a folder's listing leaves out files made in the last 2 s (rclone)
    };

    explicit CloudDrive(Refusals refusals);
    ~CloudDrive();
    CloudDrive(const CloudDrive&) = delete;
    CloudDrive& operator=(const CloudDrive&) = delete;

    bool mounted() const { return fuse_ != nullptr; }
    const std::string& skipReason() const { return skipReason_; }
    const std::filesystem::path& path() const { return mountPoint_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return mountPoint_ / rel; }

    // Writes refused with ESPIPE so far.
    int seeksRefused() const;

    struct Node {
        bool folder = false;
        std::string data;
        mode_t mode = 0;
        struct timespec mtime {};
        std::map<std::string, std::shared_ptr<Node>> children;
        struct timespec made {};
    };

    // Called by the file system's threads; each answers 0 or -errno.
    int getattr(const char* path, struct stat* st);
    int readdir(const char* path, std::map<std::string, struct stat>& entries);
    int make(const char* path, mode_t mode, bool folder);
    int remove(const char* path, bool folder);
    int rename(const char* from, const char* to, unsigned flags);
    int link(const char* from, const char* to);
    int chmod(const char* path, mode_t mode);
    int utimens(const char* path, const struct timespec times[2]);
    int truncate(const char* path, off_t size);
    int read(const char* path, char* buffer, std::size_t size, off_t offset);
    int write(const char* path, const char* buffer, std::size_t size, off_t offset);

private:
    std::shared_ptr<Node> find(const std::string& path) const;
    // The folder holding `path`, and the name in it; none when the folder is not there.
    std::shared_ptr<Node> parentOf(const std::string& path, std::string& name) const;
    void stamp(Node& node);

    Refusals refusals_;
    TempDir dir_;  // first member: removed only after the drive is unmounted
    std::filesystem::path mountPoint_;
    std::string skipReason_;
    struct fuse* fuse_ = nullptr;
    std::thread loop_;

    mutable std::mutex mutex_;
    std::shared_ptr<Node> root_;
    int seeksRefused_ = 0;
};

}  // namespace vek::test
