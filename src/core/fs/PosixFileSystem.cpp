// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/fs/PosixFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/base/ReservedNames.h"

namespace vek {

namespace {

int fail() { return -errno; }

// A folder more deeply nested than this inside an item being removed is left in place.
constexpr int kRemoveDepthLimit = 512;

class PosixFileSystem final : public FileSystem {
public:
    int openDirectory(int dirfd, const char* name, bool followLink) override {
        int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
        int fd = ::openat(dirfd, name, flags);
        return fd >= 0 ? fd : fail();
    }

    int listDirectory(int fd, std::vector<std::string>& names) override {
        names.clear();
        return readEntries(fd, [&](std::string_view name, unsigned char) { names.emplace_back(name); });
    }

    int listEntries(int fd, DirectoryListing& listing) override {
        listing.clear();
        return readEntries(fd, [&](std::string_view name, unsigned char type) { listing.add(name, type); });
    }

    int stat(int dirfd, const char* name, struct stat& st) override {
        int flags = AT_SYMLINK_NOFOLLOW | (name[0] == 0 ? AT_EMPTY_PATH : 0);
        return ::fstatat(dirfd, name, &st, flags) == 0 ? 0 : fail();
    }

    int statPath(const std::filesystem::path& path, struct stat& st) override {
        return ::stat(path.c_str(), &st) == 0 ? 0 : fail();
    }

    std::filesystem::path resolvePath(const std::filesystem::path& path) override {
        std::error_code ec;
        std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
        return ec ? path.lexically_normal() : resolved;
    }

    int statFileSystem(int fd, struct statfs& st) override { return ::fstatfs(fd, &st) == 0 ? 0 : fail(); }

    int makeDirectory(int dirfd, const char* name, mode_t mode) override {
        return ::mkdirat(dirfd, name, mode) == 0 ? 0 : fail();
    }

    long readStart(int fd, char* buffer, std::size_t size) override {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail();
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return static_cast<long>(done);
    }
    int openForReading(int dirfd, const char* name) override {
        struct stat st;
        return openForReadingWithStat(dirfd, name, st);
    }
    // The look that refuses what is not a regular file gives the attributes too: one call less a file.
    int openForReadingWithStat(int dirfd, const char* name, struct stat& st) override {
        int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return fail();
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return -EINVAL;  // swapped for something that is not a regular file since it was listed
        }
        return fd;
    }

    int createExclusive(int dirfd, const char* name, mode_t mode) override {
        int fd = ::openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        return fd >= 0 ? fd : fail();
    }

    int createUnnamed(int dirfd, mode_t mode) override {
        int fd = ::openat(dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        return fd >= 0 ? fd : fail();
    }

    int linkUnnamed(int fd, int dirfd, const char* name) override {
        // Straight from the descriptor where the process may (it needs CAP_DAC_READ_SEARCH, else the
        // kernel answers ENOENT); otherwise through the descriptor's entry in /proc.
        if (!emptyPathRefused_.load(std::memory_order_relaxed)) {
            if (::linkat(fd, "", dirfd, name, AT_EMPTY_PATH) == 0) return 0;
            if (errno != ENOENT) return fail();
        }
        char path[40];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        if (::linkat(AT_FDCWD, path, dirfd, name, AT_SYMLINK_FOLLOW) != 0) return fail();
        emptyPathRefused_.store(true, std::memory_order_relaxed);
        return 0;
    }

    int copyContent(int from, int to, std::int64_t length) override {
        if (length <= 0) return 0;
        // A small file is copied as fast as it would be cloned, and the holes it may have cost the drive
        // little: the two calls that would tell (on a system where each call is dear) are saved.
        if (length <= kSmallFile) return copyRange(from, to, 0, length);
        struct stat st;
        if (::fstat(from, &st) != 0) return fail();
        // A clone shares the source's blocks, holes included; it takes the whole file, so a file that
        // grew since it was opened is caught by the caller's check afterwards.
        if (::ioctl(to, FICLONE, from) == 0) return 0;
        // Fewer blocks than bytes: the file has holes, so only its data ranges are copied.
        const bool sparse = static_cast<std::int64_t>(st.st_blocks) * 512 < std::min<std::int64_t>(length, st.st_size);
        if (!sparse) return copyRange(from, to, 0, length);
        const int result = copySparse(from, to, length);
        // Some drivers (fusefat) refuse to leave a hole, answering EPERM to the truncate that extends
        // the file: the zeros are written out instead, over whatever the sparse copy got to.
        if (result == -EPERM || result == -EOPNOTSUPP) return copyRange(from, to, 0, length);
        return result;
    }

    static constexpr std::int64_t kSmallFile = 64 * 1024;

    // Only the data ranges of `from`, each to the same place in `to`, then the length.
    static int copySparse(int from, int to, std::int64_t length) {
        // A drive that takes writes only in order (rclone without its cache) answers ESPIPE to one past
        // the end of what it holds: from there on the holes are written out as zeros, in order.
        off_t written = 0;
        auto zerosFromWritten = [&] { return copyRange(from, to, written, length - written); };
        for (off_t offset = 0; offset < length;) {
            off_t data = ::lseek(from, offset, SEEK_DATA);
            if (data < 0) {
                if (errno == ENXIO) break;  // only a hole is left
                return copyRange(from, to, 0, length);
            }
            if (data >= length) break;
            off_t hole = ::lseek(from, data, SEEK_HOLE);
            if (hole < 0) return fail();
            const off_t end = std::min<off_t>(hole, length);
            if (int r = copyRange(from, to, data, end - data); r != 0) {
                if (r == -ESPIPE && data > written) return zerosFromWritten();
                return r;
            }
            written = end;
            offset = end;
        }
        // The holes at the end, and the file's exact length.
        if (::ftruncate(to, length) == 0) return 0;
        const int refused = fail();
        if (refused == -ESPIPE && written < length) return zerosFromWritten();
        return refused;
    }

    void copyAttributes(int from, int to, const struct stat& st) override {
        copyExtendedAttributes(from, to);
        mode_t mode = st.st_mode & 07777;
        struct stat copy;
        if ((mode & (S_ISUID | S_ISGID)) != 0 && ::fstat(to, &copy) == 0) {
            if (copy.st_uid != st.st_uid) mode &= ~S_ISUID;
            if (copy.st_gid != st.st_gid) mode &= ~S_ISGID;
        } else {
            mode &= ~(S_ISUID | S_ISGID);
        }
        (void)::fchmod(to, mode);
    }

    int setPermissions(int fd, mode_t mode) override { return ::fchmod(fd, mode) == 0 ? 0 : fail(); }

    int setTimes(int fd, const struct timespec& atime, const struct timespec& mtime) override {
        struct timespec times[2] = {atime, mtime};
        return ::futimens(fd, times) == 0 ? 0 : fail();
    }

    int setTimesAt(int dirfd, const char* name, const struct timespec& atime, const struct timespec& mtime) override {
        struct timespec times[2] = {atime, mtime};
        return ::utimensat(dirfd, name, times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : fail();
    }

    int rename(int fromDir, const char* fromName, int toDir, const char* toName) override {
        return ::renameat(fromDir, fromName, toDir, toName) == 0 ? 0 : fail();
    }

    int renameNoReplace(int fromDir, const char* fromName, int toDir, const char* toName) override {
        if (::renameat2(fromDir, fromName, toDir, toName, RENAME_NOREPLACE) == 0) return 0;
        if (errno != EINVAL) return fail();
        // The file system cannot refuse to replace (some FUSE drivers): look first. Only the engine
        // itself could take the name in between, in a folder it alone writes to.
        struct stat st;
        if (::fstatat(toDir, toName, &st, AT_SYMLINK_NOFOLLOW) == 0) return -EEXIST;
        if (errno != ENOENT) return fail();
        return ::renameat(fromDir, fromName, toDir, toName) == 0 ? 0 : fail();
    }

    int exchange(int dirA, const char* nameA, int dirB, const char* nameB) override {
        return ::renameat2(dirA, nameA, dirB, nameB, RENAME_EXCHANGE) == 0 ? 0 : fail();
    }

    int link(int fromDir, const char* fromName, int toDir, const char* toName) override {
        return ::linkat(fromDir, fromName, toDir, toName, 0) == 0 ? 0 : fail();
    }

    int remove(int dirfd, const char* name) override { return removeAt(dirfd, name, 0); }

    int syncFileSystem(int fd) override { return ::syncfs(fd) == 0 ? 0 : fail(); }

    int syncFile(int fd) override {
        while (::fsync(fd) != 0) {
            if (errno != EINTR) return fail();
        }
        return 0;
    }

    int closeFile(int fd) override { return ::close(fd) == 0 ? 0 : fail(); }

    int readFile(int dirfd, const char* name, std::string& bytes) override {
        int fd = openForReading(dirfd, name);
        if (fd < 0) return fd;
        Fd guard(*this, fd);
        bytes.clear();
        char buffer[65536];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                bytes.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0) {
                return 0;
            } else if (errno != EINTR) {
                return fail();
            }
        }
    }

    int readLink(int dirfd, const char* name, std::string& target) override {
        target.resize(256);
        for (;;) {
            ssize_t n = ::readlinkat(dirfd, name, target.data(), target.size());
            if (n < 0) return fail();
            // A result that fills the buffer may have been cut short.
            if (static_cast<std::size_t>(n) < target.size()) {
                target.resize(static_cast<std::size_t>(n));
                return 0;
            }
            target.resize(target.size() * 2);
        }
    }

    int writeFileAtomically(int dirfd, const char* name, std::string_view bytes, mode_t mode) override {
        std::string temp = reserved::newTempName();
        int fd = createExclusive(dirfd, temp.c_str(), mode);
        if (fd < 0) return fd;
        int result = writeAll(fd, bytes);
        if (result == 0 && ::fsync(fd) != 0) result = fail();
        if (::close(fd) != 0 && result == 0) result = fail();
        if (result == 0 && ::renameat(dirfd, temp.c_str(), dirfd, name) != 0) result = fail();
        if (result != 0) {
            ::unlinkat(dirfd, temp.c_str(), 0);
            return result;
        }
        ::fsync(dirfd);  // makes the rename itself durable
        return 0;
    }

    int appendFile(int dirfd, const char* name, std::string_view bytes, mode_t mode) override {
        int fd = ::openat(dirfd, name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) return fail();
        int result = writeAll(fd, bytes);
        if (result == 0 && ::fsync(fd) != 0) result = fail();
        if (::close(fd) != 0 && result == 0) result = fail();
        return result;
    }

    int writeNewFile(int dirfd, const char* name, std::string_view bytes, mode_t mode) override {
        int fd = createExclusive(dirfd, name, mode);
        if (fd < 0) return fd;
        int result = writeAll(fd, bytes);
        if (::close(fd) != 0 && result == 0) result = fail();
        if (result != 0) ::unlinkat(dirfd, name, 0);
        return result;
    }

    int moveToTrash(int dirfd, const char* name, int filesDir, const char* trashName) override {
        return renameNoReplace(dirfd, name, filesDir, trashName);
    }

private:
    // Reads the directory straight through the descriptor the caller holds: no second descriptor, no
    // DIR stream, and no allocation beyond what `add` makes.
    template <typename Add>
    static int readEntries(int fd, Add&& add) {
        if (::lseek(fd, 0, SEEK_SET) < 0) return fail();
        alignas(8) char buffer[32768];
        for (;;) {
            long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
            if (n == 0) return 0;
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail();
            }
            for (long pos = 0; pos < n;) {
                // struct linux_dirent64: 8-byte inode, 8-byte offset, 2-byte length, 1-byte type, name.
                unsigned short length;
                std::memcpy(&length, buffer + pos + 16, sizeof length);
                const unsigned char type = static_cast<unsigned char>(buffer[pos + 18]);
                const char* name = buffer + pos + 19;
                pos += length;
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
                add(std::string_view(name), type);
            }
        }
    }

    std::atomic<bool> emptyPathRefused_{false};

    static int writeAll(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail();
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return 0;
    }

    // Bytes [offset, offset + length) of `from` to the same place in `to`: in the kernel where it can,
    // else through a buffer.
    static int copyRange(int from, int to, off_t offset, std::int64_t length) {
        off_t in = offset, out = offset;
        off_t end = offset + length;
        while (in < end) {
            const std::size_t chunk = static_cast<std::size_t>(std::min<off_t>(end - in, off_t{1} << 30));
            ssize_t n = ::copy_file_range(from, &in, to, &out, chunk, 0);
            if (n > 0) continue;
            if (n == 0) return 0;  // the file shrank: the caller's check afterwards sees it
            int e = errno;
            if (e == EINTR) continue;
            if (e == EXDEV || e == ENOSYS || e == EINVAL || e == EOPNOTSUPP || e == EBADF || e == EPERM)
                return copyByReading(from, to, in, end);
            return -e;
        }
        return 0;
    }

    static int copyByReading(int from, int to, off_t offset, off_t end) {
        std::vector<char> buffer(static_cast<std::size_t>(std::min<off_t>(end - offset, off_t{1} << 17)));
        while (offset < end) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<off_t>(end - offset, static_cast<off_t>(buffer.size())));
            ssize_t n = ::pread(from, buffer.data(), want, offset);
            if (n == 0) return 0;
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail();
            }
            for (ssize_t done = 0; done < n;) {
                ssize_t w = ::pwrite(to, buffer.data() + done, static_cast<std::size_t>(n - done), offset + done);
                if (w < 0) {
                    if (errno == EINTR) continue;
                    return fail();
                }
                done += w;
            }
            offset += n;
        }
        return 0;
    }

    static void copyExtendedAttributes(int from, int to) {
        ssize_t size = ::flistxattr(from, nullptr, 0);
        if (size <= 0) return;
        std::string names(static_cast<std::size_t>(size), '\0');
        size = ::flistxattr(from, names.data(), names.size());
        if (size <= 0) return;
        std::string value;
        for (std::size_t pos = 0; pos < static_cast<std::size_t>(size);) {
            const char* name = names.c_str() + pos;
            pos += std::strlen(name) + 1;
            ssize_t length = ::fgetxattr(from, name, nullptr, 0);
            if (length < 0) continue;
            value.resize(static_cast<std::size_t>(length));
            length = ::fgetxattr(from, name, value.data(), value.size());
            if (length < 0) continue;
            (void)::fsetxattr(to, name, value.data(), static_cast<std::size_t>(length), 0);
        }
    }

    int removeAt(int dirfd, const char* name, int depth) {
        if (::unlinkat(dirfd, name, 0) == 0) return 0;
        if (errno != EISDIR && errno != EPERM) return fail();
        if (depth >= kRemoveDepthLimit) return -ELOOP;
        int fd = openDirectory(dirfd, name, false);
        if (fd < 0) return fd;
        {
            Fd guard(*this, fd);
            std::vector<std::string> names;
            if (int r = listDirectory(fd, names); r != 0) return r;
            for (const auto& child : names) removeAt(fd, child.c_str(), depth + 1);
        }
        return ::unlinkat(dirfd, name, AT_REMOVEDIR) == 0 ? 0 : fail();
    }
};

}  // namespace

FileSystem& systemFileSystem() {
    static PosixFileSystem instance;
    return instance;
}

}  // namespace vek
