// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/fs/SameContent.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vek {

namespace {

// Reads exactly `want` bytes at `offset`, or answers why not (EIO for a file shorter than that).
int readFully(int fd, char* buffer, std::size_t want, std::int64_t offset) {
    std::size_t got = 0;
    while (got < want) {
        // `pread` may give fewer bytes than asked, so each round asks for the rest; it leaves the
        // descriptor's own position alone.
        const ssize_t n = ::pread(fd, buffer + got, want - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -errno;
        if (n == 0) return -EIO;
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

// Stops at the first chunk that differs, so a read error beyond it goes unseen; a `length` of zero
// or less answers 1 without reading.
int sameContent(int a, int b, std::int64_t length) {
    constexpr std::size_t kChunk = 256 * 1024;
    std::vector<char> left(kChunk), right(kChunk);
    for (std::int64_t offset = 0; offset < length;) {
        // For 600000 bytes the chunks are 262144, 262144 and 75712.
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kChunk, length - offset));
        if (int r = readFully(a, left.data(), want, offset); r != 0) return r;
        if (int r = readFully(b, right.data(), want, offset); r != 0) return r;
        if (std::memcmp(left.data(), right.data(), want) != 0) return 0;
        offset += static_cast<std::int64_t>(want);
    }
    return 1;
}

// Device and inode are not compared: two different files with equal size and times would pass, so
// both looks must be at one file.
bool sameSnapshot(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace vek
