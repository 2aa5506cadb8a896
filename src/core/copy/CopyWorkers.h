// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <thread>
#include <vector>

#include "core/base/Mutex.h"

namespace vek {

// Threads that write copies while the walk goes on deciding what to copy. Tasks start in the order
// they were posted; the poster asks after each one and takes its outcome back in its own order, so
// what the run reports never depends on which thread finished first.
class CopyWorkers {
public:
    class Task {
    public:
        virtual ~Task() = default;
        virtual void run() = 0;

    private:
        friend class CopyWorkers;
        enum State : int { queued, running, done };
        // Moves from queued under the workers' lock, from running without it: the poster asks after
        // every task, and a lock taken for each question would be contended by every worker.
        std::atomic<int> state_{done};
    };

    // The threads worth starting for this process: one per CPU it may run on, at most 4 (more only
    // contend for the drive). 1 means none: the walk's own thread copies, as on a single CPU.
    static unsigned forThisProcess();

    explicit CopyWorkers(unsigned threads);
    // Waits for the tasks already running; those not started never run.
    ~CopyWorkers();
    CopyWorkers(const CopyWorkers&) = delete;
    CopyWorkers& operator=(const CopyWorkers&) = delete;

    // `task` stays where it is until it is done and the poster has taken it back.
    void post(Task& task);
    bool done(const Task& task);
    // Waits until `task` is done, or `timeout` passed; true when it is. Only the awaited task's end
    // wakes the poster: waking it for every file would cost a switch of threads per file.
    bool waitFor(const Task& task, std::chrono::milliseconds timeout);
    // Whether a worker has taken `task` (it may be done).
    bool started(const Task& task);
    // Takes back a task no worker has started, for the poster to run itself rather than wait for a
    // worker that the machine does not let run. False once a worker has it.
    bool withdraw(Task& task);

private:
    void work();

    Mutex lock_;
    Condition posted_;
    Condition finished_;
    std::deque<Task*> queue_ VEK_GUARDED_BY(lock_);
    std::atomic<const Task*> awaited_{nullptr};
    std::size_t idle_ VEK_GUARDED_BY(lock_) = 0;  // workers waiting for a task
    bool stopping_ VEK_GUARDED_BY(lock_) = false;
    std::vector<std::thread> threads_;  // the constructor's and the destructor's only
};

}  // namespace vek
