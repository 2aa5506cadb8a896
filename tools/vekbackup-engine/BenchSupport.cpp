// SPDX-License-Identifier: GPL-3.0-or-later
#include "BenchSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace vek::bench {

namespace {

// Advances `state` in place, so successive calls continue one sequence. The state must not be
// zero: shifts and xors would keep it zero and each number would be 0, which is why the callers
// start from `start | 1` or a non-zero constant.
std::uint64_t nextRandom(std::uint64_t& state) {
    // xorshift64*: fast, and the same tree for the same starting value.
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1DULL;
}

// Grows the buffer to a multiple of 8 so that whole words can be copied in without running past
// its end: 13 bytes give (13 + 7) / 8 * 8 = 16, two draws. Callers write only the `bytes` they
// asked for.
void fill(std::vector<char>& buffer, std::size_t bytes, std::uint64_t& state) {
    buffer.resize((bytes + 7) / 8 * 8);
    for (std::size_t i = 0; i < buffer.size(); i += 8) {
        std::uint64_t v = nextRandom(state);
        std::memcpy(buffer.data() + i, &v, 8);
    }
}

// Reads errno for its message, so call it before anything else that may set errno.
[[noreturn]] void failed(const std::string& what, const std::filesystem::path& path) {
    throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

// Dates a file `secondsAgo` in the past. A user's files are at rest when a scheduled run finds them,
// while the engine copies a file changed moments before again at the next run, in case it was still
// being written: the trees are dated as files a run meets, not as files just made.
void dateInThePast(int fd, long secondsAgo, const std::filesystem::path& path) {
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= secondsAgo;
    // futimens takes the access time first and the modification time second; both get the same
    // moment.
    times[1] = times[0];
    if (::futimens(fd, times) != 0) failed("cannot date", path);
}

// `name` is resolved against `dirfd`, and `where` serves only the messages. O_EXCL makes an
// existing file an error instead of overwriting it.
void writeNew(int dirfd, const char* name, const char* data, std::size_t bytes, const std::filesystem::path& where) {
    int fd = ::openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) failed("cannot create", where / name);
    // A write may take fewer bytes than asked, so the rest is offered again. With 0 bytes the loop
    // is skipped, `data` is not read and the file stays empty.
    while (bytes > 0) {
        ssize_t n = ::write(fd, data, bytes);
        if (n < 0) failed("cannot write", where / name);
        data += n;
        bytes -= static_cast<std::size_t>(n);
    }
    // Dated after the last write, which would otherwise set the modification time back to now.
    dateInThePast(fd, 3600, where / name);
    ::close(fd);
}

// The kernel's struct linux_dirent64: 8-byte inode, 8-byte offset, 2-byte record length, 1-byte type, name.
constexpr std::size_t kReclenOffset = 16, kNameOffset = 19;

// Walks depth first and reads `source` to its end, moving that descriptor's position. Both
// descriptors stay the caller's to close; those opened here for subfolders are closed here.
std::int64_t floorLevel(int source, int copy) {
    std::int64_t entries = 0;
    alignas(8) char buffer[32768];
    struct stat st;
    for (;;) {
        long n = ::syscall(SYS_getdents64, source, buffer, sizeof buffer);
        if (n <= 0) break;
        for (long pos = 0; pos < n;) {
            unsigned short reclen;
            std::memcpy(&reclen, buffer + pos + kReclenOffset, sizeof reclen);
            const char* name = buffer + pos + kNameOffset;
            // Moved on before the `continue`s below, or a skipped entry would be read again
            // forever.
            pos += reclen;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            // Counted before its attributes are read, so an entry whose fstatat fails still
            // counts.
            ++entries;
            if (::fstatat(source, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            // Kept now, because the read of the copy's entry overwrites `st`.
            const bool folder = S_ISDIR(st.st_mode);
            (void)::fstatat(copy, name, &st, AT_SYMLINK_NOFOLLOW);
            if (!folder) continue;
            int s = ::openat(source, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            int c = ::openat(copy, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // A folder with no counterpart in the copy counts as one entry, but its content is not
            // walked.
            if (s >= 0 && c >= 0) entries += floorLevel(s, c);
            if (s >= 0) ::close(s);
            if (c >= 0) ::close(c);
        }
    }
    return entries;
}

}  // namespace

std::string folderName(std::int64_t folder) {
    char name[32];
    std::snprintf(name, sizeof name, "d%04lld", static_cast<long long>(folder));
    return name;
}

std::string filePath(const TreeShape& shape, std::int64_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "/f%06lld.dat", static_cast<long long>(index));
    // Files are dealt out to the folders in turn: with 10 folders, index 23 gives
    // d0003/f000023.dat. `folders` must not be 0, as it is the divisor.
    return folderName(index % shape.folders) + name;
}

void buildTree(const std::filesystem::path& root, const TreeShape& shape, std::uint64_t start) {
    std::filesystem::create_directories(root);
    // Setting the lowest bit keeps the state from being zero; starts 4 and 5 therefore give the
    // same tree.
    std::uint64_t state = start | 1;
    std::vector<char> content;
    for (std::int64_t f = 0; f < shape.folders; ++f) {
        const std::filesystem::path folder = root / folderName(f);
        if (::mkdir(folder.c_str(), 0755) != 0) failed("cannot create", folder);
        int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirfd < 0) failed("cannot open", folder);
        // Visits just the indexes that filePath() places in folder `f`: with 10 folders and 25
        // files, folder 3 gets 3, 13 and 23.
        for (std::int64_t i = f; i < shape.files; i += shape.folders) {
            // The + 1 makes `maxSize` itself a possible size: 100 gives 0 to 100.
            std::size_t bytes = shape.maxSize > 0 ? nextRandom(state) % (shape.maxSize + 1) : 0;
            if (bytes > 0) fill(content, bytes, state);
            std::string name = filePath(shape, i);
            // Drops the folder part, since the file is created relative to the open folder:
            // d0003/f000023.dat becomes f000023.dat.
            writeNew(dirfd, name.c_str() + name.find('/') + 1, content.data(), bytes, folder);
        }
        ::close(dirfd);
    }
}

void buildLargeFiles(const std::filesystem::path& root, int count, std::int64_t bytes) {
    std::filesystem::create_directories(root);
    // A fixed start gives the same content at each call, while the state carries on from file to
    // file so that they differ.
    std::uint64_t state = 0x5eed5eedULL;
    std::vector<char> chunk;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "large%02d.bin", i);
        const std::filesystem::path path = root / name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) failed("cannot create", path);
        for (std::int64_t left = bytes; left > 0;) {
            std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(left, 1 << 20));
            fill(chunk, n, state);
            if (::write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) failed("cannot write", path);
            left -= static_cast<std::int64_t>(n);
        }
        dateInThePast(fd, 3600, path);
        ::close(fd);
    }
}

void rewriteFile(const std::filesystem::path& path, std::int64_t bytes, std::uint64_t start) {
    std::uint64_t state = start | 1;
    std::vector<char> content;
    fill(content, static_cast<std::size_t>(bytes), state);
    // Without O_CREAT the file must already exist; it is truncated in place and keeps its inode.
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) failed("cannot open", path);
    if (::write(fd, content.data(), static_cast<std::size_t>(bytes)) != bytes) failed("cannot write", path);
    // A more recent date than the 3600 seconds the builders use, so the modification time changes
    // even when the size does not.
    dateInThePast(fd, 60, path);
    ::close(fd);
}

std::int64_t statFloor(const std::filesystem::path& source, const std::filesystem::path& copy) {
    int s = ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int c = ::open(copy.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::int64_t entries = (s >= 0 && c >= 0) ? floorLevel(s, c) : 0;
    if (s >= 0) ::close(s);
    if (c >= 0) ::close(c);
    return entries;
}

int runProgram(const std::vector<std::string>& argv, struct rusage* usage, std::string* output) {
    int pipeFds[2] = {-1, -1};
    if (output && ::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the arguments by this null pointer. The others point into `argv`'s
    // strings.
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(output ? pipeFds[1] : null, 1);
        ::dup2(null, 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    // The parent's write end must be closed first, or read() would never see the end. Output is
    // drained before waiting, because a child facing a full pipe would block and never exit.
    if (output) {
        ::close(pipeFds[1]);
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<std::size_t>(n));
        ::close(pipeFds[0]);
    }
    int status = 0;
    struct rusage ignored;
    if (::wait4(pid, &status, 0, usage ? usage : &ignored) < 0) return -1;
    // A program that execvp could not run shows as 127, from the child's _exit; one ended by a
    // signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string versionOf(const std::string& program) {
    std::string out;
    if (runProgram({program, "--version"}, nullptr, &out) != 0) return {};
    // Without a newline, find() answers npos and the whole output is kept.
    return out.substr(0, out.find('\n'));
}

BusyProcesses::BusyProcesses(int count) {
    for (int i = 0; i < count; ++i) {
        pid_t pid = ::fork();
        if (pid < 0) {
            // The destructor does not run when the constructor throws, so the children already
            // started are ended here.
            stop();
            throw std::runtime_error("cannot start a busy process");
        }
        if (pid == 0) {
            // volatile keeps the compiler from dropping the loop. The child never leaves it, and
            // ends only when killed.
            volatile std::uint64_t spin = 0;
            for (;;) spin = spin + 1;
        }
        pids_.push_back(pid);
    }
}

void BusyProcesses::stop() {
    for (int pid : pids_) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    // Makes a second stop(), such as the destructor's, do nothing instead of signalling process
    // numbers that may since have been reused.
    pids_.clear();
}

void removeTree(const std::filesystem::path& path) {
    // symlink_status does not follow links, so a dangling link is still removed; a missing path is
    // no error.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path))) return;
    if (runProgram({"rm", "-rf", "--one-file-system", path.string()}) != 0)
        throw std::runtime_error("cannot remove " + path.string());
}

void syncAll() { ::sync(); }

std::string fileSystemName(const std::filesystem::path& path) {
    struct statfs fs;
    if (::statfs(path.c_str(), &fs) != 0) return "?";
    switch (static_cast<unsigned long>(fs.f_type)) {
        case EXT4_SUPER_MAGIC: return "ext4";
        case TMPFS_MAGIC: return "tmpfs";
        case BTRFS_SUPER_MAGIC: return "btrfs";
        case XFS_SUPER_MAGIC: return "xfs";
        case OVERLAYFS_SUPER_MAGIC: return "overlayfs";
        default: {
            char hex[32];
            std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(fs.f_type));
            return hex;
        }
    }
}

}  // namespace vek::bench

namespace vek::bench {

bool dropCaches() {
    // The kernel drops only clean pages, so changed ones are written back first.
    syncAll();
    std::FILE* f = std::fopen("/proc/sys/vm/drop_caches", "w");
    if (!f) return false;
    const bool written = std::fputs("3\n", f) >= 0;
    // The text is buffered and may reach the kernel only at fclose, so its result counts too. It
    // stands first so that the file is closed even after a failed fputs.
    return std::fclose(f) == 0 && written;
}

}  // namespace vek::bench
