// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace vek {

class FileSystem;

// An open descriptor, closed through the file system that opened it (where a write-back error
// shows), when close() is called or at the latest when it goes out of scope. It may be given the
// answer of an open that failed (a -errno): it then holds no descriptor, and error() tells which.
class Fd {
public:
    Fd() = default;
    Fd(FileSystem& fs, int fd) : fs_(&fs), fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fs_(other.fs_), fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            (void)close();
            fs_ = other.fs_;
            fd_ = other.release();
        }
        return *this;
    }
    ~Fd() { (void)close(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // The -errno of the open that failed; 0 while a descriptor is held. (Meaningless once it was
    // closed or released, which leave -1 behind.)
    int error() const { return fd_ < 0 ? fd_ : 0; }
    // The descriptor (or the -errno) for the caller to close; this holds nothing afterwards.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now: 0, or the -errno of the close, which a caller that wrote must not ignore. Holds
    // nothing afterwards; 0 when there was nothing to close.
    int close();

private:
    FileSystem* fs_ = nullptr;
    int fd_ = -1;
};

}  // namespace vek
