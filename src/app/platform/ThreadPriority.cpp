// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/ThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace vek {

namespace {

// From the kernel's ioprio interface; not every C library exposes it.
constexpr int kIoprioWhoProcess = 1;  // with a thread id: that thread alone
constexpr int kIoprioClassBestEffort = 2;
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioLowestLevel = 7;

}  // namespace

void lowerCurrentThreadPriority() {
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    // On Linux the nice value belongs to the thread named here, not to the whole process.
    errno = 0;
    int current = ::getpriority(PRIO_PROCESS, tid);
    if (errno != 0 || current < 10) ::setpriority(PRIO_PROCESS, tid, 10);
    ::syscall(SYS_ioprio_set, kIoprioWhoProcess, static_cast<int>(tid),
              (kIoprioClassBestEffort << kIoprioClassShift) | kIoprioLowestLevel);
}

}  // namespace vek
