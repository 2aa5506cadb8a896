// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/CopyWorkers.h"

#include <algorithm>

#include "core/base/UsableCpus.h"

namespace vek {

unsigned CopyWorkers::forThisProcess() { return static_cast<unsigned>(std::clamp(usableCpus(), 1, 4)); }

CopyWorkers::CopyWorkers(unsigned threads) {
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

CopyWorkers::~CopyWorkers() {
    {
        Lock guard(lock_);
        stopping_ = true;
        queue_.clear();
    }
    posted_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void CopyWorkers::post(Task& task) {
    bool wake = false;
    {
        Lock guard(lock_);
        task.state_.store(Task::queued, std::memory_order_relaxed);
        queue_.push_back(&task);
        wake = idle_ > 0;
    }
    if (wake) posted_.notify_one();
}

bool CopyWorkers::done(const Task& task) { return task.state_.load(std::memory_order_acquire) == Task::done; }

bool CopyWorkers::waitFor(const Task& task, std::chrono::milliseconds timeout) {
    Lock guard(lock_);
    // Told before the task's state is asked: a worker that ends it now either finds it awaited, or
    // ended it before the question below, which then sees it done.
    awaited_.store(&task, std::memory_order_seq_cst);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (task.state_.load(std::memory_order_seq_cst) != Task::done)
        if (!finished_.waitUntil(guard, deadline)) break;
    awaited_.store(nullptr, std::memory_order_relaxed);
    return done(task);
}

bool CopyWorkers::started(const Task& task) { return task.state_.load(std::memory_order_acquire) != Task::queued; }

bool CopyWorkers::withdraw(Task& task) {
    Lock guard(lock_);
    if (task.state_.load(std::memory_order_relaxed) != Task::queued) return false;
    queue_.erase(std::find(queue_.begin(), queue_.end(), &task));
    task.state_.store(Task::done, std::memory_order_relaxed);
    return true;
}

void CopyWorkers::work() {
    Lock guard(lock_);
    for (;;) {
        if (!stopping_ && queue_.empty()) {
            ++idle_;
            while (!stopping_ && queue_.empty()) posted_.wait(guard);
            --idle_;
        }
        if (stopping_) return;
        Task* task = queue_.front();
        queue_.pop_front();
        task->state_.store(Task::running, std::memory_order_relaxed);
        guard.unlock();
        task->run();
        task->state_.store(Task::done, std::memory_order_seq_cst);
        guard.lock();
        // Only the awaited task's end wakes the poster; the lock, held here, keeps the wake from
        // falling between the poster's last look at the state and its sleep.
        if (awaited_.load(std::memory_order_seq_cst) == task) finished_.notify_one();
    }
}

}  // namespace vek
