// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/fs/ForwardingFileSystem.h"

namespace vek::test {

// The real file system, with copies held at a gate, so that a test can look at a run in progress.
class ControlledFileSystem : public ForwardingFileSystem {
public:
    // Holds every copy until the gate opens or lets some through.
    void closeGate() {
        std::lock_guard lock(mutex_);
        permits_ = 0;
    }
    void openGate() {
        std::lock_guard lock(mutex_);
        permits_ = -1;
        changed_.notify_all();
    }
    // Lets `count` more copies through a closed gate.
    void letThrough(int count) {
        std::lock_guard lock(mutex_);
        if (permits_ >= 0) permits_ += count;
        changed_.notify_all();
    }
    // Copies that have reached the gate so far.
    int copiesStarted() const {
        std::lock_guard lock(mutex_);
        return copiesStarted_;
    }
    // Where and how the last copy ran: its thread, nice value and I/O priority (ioprio_get form).
    struct CopyThread {
        std::thread::id id;
        int nice = 0;
        long ioPriority = 0;
    };
    CopyThread lastCopyThread() const {
        std::lock_guard lock(mutex_);
        return lastCopyThread_;
    }

    int copyContent(int from, int to, std::int64_t length) override {
        const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
        CopyThread here{std::this_thread::get_id(), ::getpriority(PRIO_PROCESS, tid),
                        ::syscall(SYS_ioprio_get, 1 /* IOPRIO_WHO_PROCESS */, static_cast<int>(tid))};
        {
            std::unique_lock lock(mutex_);
            lastCopyThread_ = here;
            ++copiesStarted_;
            changed_.wait(lock, [this] { return permits_ != 0; });
            if (permits_ > 0) --permits_;
        }
        return ForwardingFileSystem::copyContent(from, to, length);
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int permits_ = -1;  // -1: open
    int copiesStarted_ = 0;
    CopyThread lastCopyThread_;
};

}  // namespace vek::test
