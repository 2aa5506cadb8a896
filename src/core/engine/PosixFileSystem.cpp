/*
 * Carries out the FileSystem operations with Linux system calls, nearly all of them relative to an
 * open directory descriptor, so that a path is not resolved anew for each step. Most operations
 * answer 0 or a descriptor on success and a negative errno on failure; descriptors handed out
 * belong to the caller. Both listings share one reader of raw directory entries, and removal
 * descends through the same listing. Copying content goes from the cheapest method to the most
 * general. The class has no data members, so the single instance from systemFileSystem carries
 * nothing from one call to the next.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/FileSystem.h"
#include "engine/Uuid.h"

namespace vek {

// The old descriptor is closed before the new one is stored, so `fd` must not be the one already
// held. A negative value leaves the object empty.
void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

std::string errorText(int errorNumber) {
    char buffer[256];
    // GNU strerror_r answers a pointer that may or may not be the buffer.
    const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
    // The return type copies the text into a string before `buffer` goes out of scope.
    return text;
}

namespace {

// Must be called straight after the failing call: another system call in between, even a close,
// could overwrite errno.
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

    // Names come in the order the file system gives them, unsorted. After an error `names` may
    // hold the entries read so far.
    int listDirectory(int fd, std::vector<std::string>& names) override {
        names.clear();
        return readEntries(fd, [&](std::string_view name, unsigned char) { names.emplace_back(name); });
    }

    int listEntries(int fd, DirectoryListing& listing) override {
        listing.clear();
        return readEntries(fd, [&](std::string_view name, unsigned char type) { listing.add(name, type); });
    }

    int stat(int dirfd, const char* name, struct stat& st) override {
        // An empty name asks about `dirfd` itself. A symbolic link is described as a link, not as
        // what it points to.
        int flags = AT_SYMLINK_NOFOLLOW | (name[0] == 0 ? AT_EMPTY_PATH : 0);
        return ::fstatat(dirfd, name, &st, flags) == 0 ? 0 : fail();
    }

    int makeDirectory(int dirfd, const char* name, mode_t mode) override {
        return ::mkdirat(dirfd, name, mode) == 0 ? 0 : fail();
    }

    int openForReading(int dirfd, const char* name) override {
        // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; such a file is then
        // turned away by the fstat check. A link as the last component fails with -ELOOP.
        int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return fail();
        struct stat st;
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

    // Tries a clone that shares the blocks, then a copy inside the kernel, then plain reading and
    // writing. Both descriptors are expected at offset 0, since the kernel copy works from their
    // current positions.
    int copyContent(int from, int to) override {
        if (::ioctl(to, FICLONE, from) == 0) return 0;
        bool copiedAny = false;
        for (;;) {
            // The null offsets make the call use and advance both file positions, so each pass
            // goes on where the last stopped, at most 1 GiB at a time.
            ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
            if (n > 0) {
                copiedAny = true;
                continue;
            }
            if (n == 0) return 0;
            int e = errno;
            if (e == EINTR) continue;
            // These errors mean the method does not work for this pair of files, but only while
            // nothing has been copied. Once some bytes are through, the same error is reported as
            // a real failure.
            if (!copiedAny && (e == EXDEV || e == ENOSYS || e == EINVAL || e == EOPNOTSUPP || e == EBADF ||
                               e == EPERM)) {
                break;
            }
            return -e;
        }
        return copyByReading(from, to);
    }

    // Done as far as the target allows: an attribute that cannot be read or set is skipped, and
    // the caller is not told.
    void copyAttributes(int from, int to, const struct stat& st) override {
        (void)::fchmod(to, st.st_mode & 07777);
        ssize_t size = ::flistxattr(from, nullptr, 0);
        if (size <= 0) return;
        std::string names(static_cast<std::size_t>(size), '\0');
        size = ::flistxattr(from, names.data(), names.size());
        if (size <= 0) return;
        std::string value;
        // The list is a run of NUL-terminated names: "user.a" and "user.b" take 14 bytes, so `pos`
        // goes 0, 7, 14 and the loop ends.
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

    int setModificationTime(int fd, const struct timespec& mtime) override {
        // UTIME_OMIT leaves the access time as it is.
        struct timespec times[2] = {{0, UTIME_OMIT}, mtime};
        return ::futimens(fd, times) == 0 ? 0 : fail();
    }

    int rename(int fromDir, const char* fromName, int toDir, const char* toName) override {
        return ::renameat(fromDir, fromName, toDir, toName) == 0 ? 0 : fail();
    }

    int remove(int dirfd, const char* name) override { return removeAt(dirfd, name, 0); }

    int syncFileSystem(int fd) override { return ::syncfs(fd) == 0 ? 0 : fail(); }

    // Unlike Fd::reset, this reports the error of close, where some file systems first tell of a
    // failed write. The descriptor must not be used or closed again, even after a failure.
    int closeFile(int fd) override { return ::close(fd) == 0 ? 0 : fail(); }

    int readFile(int dirfd, const char* name, std::string& bytes) override {
        int fd = openForReading(dirfd, name);
        if (fd < 0) return fd;
        Fd guard(fd);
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

    // For a 256-byte target the first read fills the buffer, so it doubles to 512; the second
    // returns 256, which is less, and the string is cut to that.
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

    // Readers of `name` see either the old content or the whole new one, because the bytes go to a
    // temporary file in the same folder that is then renamed over it.
    int writeFileAtomically(int dirfd, const char* name, std::string_view bytes) override {
        std::string temp = ".vekbackup-tmp-" + Uuid::random().toString();
        int fd = createExclusive(dirfd, temp.c_str(), 0644);
        if (fd < 0) return fd;
        int result = writeAll(fd, bytes);
        // The content must reach the drive before the rename, or a crash could leave the new name
        // on an incomplete file.
        if (result == 0 && ::fsync(fd) != 0) result = fail();
        // Close runs whatever happened before, but its error counts only if there was no earlier
        // one.
        if (::close(fd) != 0 && result == 0) result = fail();
        if (result == 0 && ::renameat(dirfd, temp.c_str(), dirfd, name) != 0) result = fail();
        if (result != 0) {
            ::unlinkat(dirfd, temp.c_str(), 0);
            return result;
        }
        ::fsync(dirfd);  // makes the rename itself durable
        return 0;
    }

    bool moveToTrash(const std::filesystem::path& path) override {
        GFile* file = g_file_new_for_path(path.c_str());
        GError* error = nullptr;
        gboolean ok = g_file_trash(file, nullptr, &error);
        if (error) g_error_free(error);
        g_object_unref(file);
        return ok;
    }

private:
    // Reads the directory straight through the descriptor the caller holds: no second descriptor, no
    // DIR stream, and no allocation beyond what `add` makes.
    template <typename Add>
    static int readEntries(int fd, Add&& add) {
        // Rewinds, so that the same descriptor can be listed more than once.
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
                // The length sits after the two 8-byte fields, at 16; the type follows at 18 and
                // the name at 19.
                std::memcpy(&length, buffer + pos + 16, sizeof length);
                const unsigned char type = static_cast<unsigned char>(buffer[pos + 18]);
                const char* name = buffer + pos + 19;
                pos += length;
                if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
                add(std::string_view(name), type);
            }
        }
    }

    // A write may take only part of the bytes, so the view is shortened by what was written until
    // it is empty.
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

    static int copyByReading(int from, int to) {
        // The attempts before may have moved the positions, so both files start over and the
        // target is emptied.
        if (::lseek(from, 0, SEEK_SET) < 0 || ::lseek(to, 0, SEEK_SET) < 0 || ::ftruncate(to, 0) != 0)
            return fail();
        std::vector<char> buffer(1 << 17);
        for (;;) {
            ssize_t n = ::read(from, buffer.data(), buffer.size());
            if (n == 0) return 0;
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail();
            }
            int r = writeAll(to, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            if (r != 0) return r;
        }
    }

    // Tries a plain unlink first, which removes a link itself and never its target. EISDIR, or
    // EPERM on some systems, suggests a folder, which is emptied and then removed.
    int removeAt(int dirfd, const char* name, int depth) {
        if (::unlinkat(dirfd, name, 0) == 0) return 0;
        if (errno != EISDIR && errno != EPERM) return fail();
        if (depth >= kRemoveDepthLimit) return -ELOOP;
        int fd = openDirectory(dirfd, name, false);
        if (fd < 0) return fd;
        {
            Fd guard(fd);
            std::vector<std::string> names;
            if (int r = listDirectory(fd, names); r != 0) return r;
            // Failures of children are not looked at here: whatever stays behind makes the final
            // removal of this folder fail, and that error is returned.
            for (const auto& child : names) removeAt(fd, child.c_str(), depth + 1);
        }
        return ::unlinkat(dirfd, name, AT_REMOVEDIR) == 0 ? 0 : fail();
    }
};

}  // namespace

FileSystem& systemFileSystem() {
    // Built at the first call; the language makes this initialisation safe between threads.
    static PosixFileSystem instance;
    return instance;
}

}  // namespace vek
