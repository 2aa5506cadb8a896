// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/engine/CopyWorkers.h"

#include <algorithm>

#include "core/engine/UsableCpus.h"

namespace vek {

// With 16 usable CPUs this gives 4 threads, and with 0 it still gives 1.
unsigned CopyWorkers::forThisProcess() { return static_cast<unsigned>(std::clamp(usableCpus(), 1, 4)); }

CopyWorkers::CopyWorkers(unsigned threads) {
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

// Tasks still queued are dropped without running and their done_ stays false; one already running
// is finished first, because join waits for its worker.
CopyWorkers::~CopyWorkers() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        queue_.clear();
    }
    posted_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void CopyWorkers::post(Task& task) {
    {
        std::lock_guard guard(lock_);
        task.done_ = false;
        // Only the address is queued, so the task must outlive its run or be withdrawn first.
        queue_.push_back(&task);
    }
    posted_.notify_one();
}

bool CopyWorkers::done(const Task& task) {
    std::lock_guard guard(lock_);
    return task.done_;
}

bool CopyWorkers::waitFor(const Task& task, std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    // There is a single slot for the awaited task, so only one thread may wait at a time.
    awaited_ = &task;
    (void)finished_.wait_for(guard, timeout, [&task] { return task.done_; });
    awaited_ = nullptr;
    return task.done_;
}

bool CopyWorkers::started(const Task& task) {
    std::lock_guard guard(lock_);
    // Absence from the queue is the whole test, so a withdrawn task also counts as started.
    return std::find(queue_.begin(), queue_.end(), &task) == queue_.end();
}

bool CopyWorkers::withdraw(Task& task) {
    std::lock_guard guard(lock_);
    const auto queued = std::find(queue_.begin(), queue_.end(), &task);
    if (queued == queue_.end()) return false;
    queue_.erase(queued);
    return true;
}

void CopyWorkers::work() {
    std::unique_lock guard(lock_);
    for (;;) {
        posted_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        Task* task = queue_.front();
        queue_.pop_front();
        // Without the lock held, other threads can post, query and take tasks during the run.
        guard.unlock();
        task->run();
        guard.lock();
        task->done_ = true;
        if (task == awaited_) finished_.notify_one();
    }
}

}  // namespace vek
