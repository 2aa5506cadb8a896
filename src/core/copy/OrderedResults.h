// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "core/copy/CopyWorkers.h"
#include "core/job/RunHooks.h"

namespace vek {

// A task whose result is taken back in the order it was posted (see OrderedResults).
class OrderedTask : public CopyWorkers::Task {
private:
    template <class>
    friend class OrderedResults;
    std::int64_t bytes_ = 0;     // what it weighs against the bound on the bytes waiting
    bool outOfWorkers_ = false;  // done, or withdrawn: no worker has it or will take it
};

// Tasks handed to copy workers, whose results the posting thread takes back in the order it posted
// them, so that what it makes of them never depends on which worker finished first. Every member is
// called on the posting thread alone (the walk's); the workers see only the tasks. What waits is
// bounded, in tasks and in bytes: the poster takes results back before it posts more (back-pressure).
// `T` derives from OrderedTask.
template <class T>
class OrderedResults {
public:
    // `threads` workers, `tasksPerThread` tasks a worker waiting at most, and `maxBytes` of them unless
    // only one a worker waits (a few large files may pass it). `isCancelled` is asked while the poster
    // waits; once it says so, `stopping` tells the tasks to start nothing more.
    OrderedResults(unsigned threads, std::size_t tasksPerThread, std::int64_t maxBytes,
                   const RunHooks::IsCancelled& isCancelled, std::atomic<bool>& stopping)
        : threads_(threads),
          maxTasks_(threads * tasksPerThread),
          maxBytes_(maxBytes),
          isCancelled_(isCancelled),
          stopping_(stopping) {
        workers_.emplace(threads);
    }

    void post(std::unique_ptr<T> task, std::int64_t bytes) {
        task->bytes_ = bytes;
        bytes_ += bytes;
        workers_->post(*task);
        postedAny_ = true;
        tasks_.push_back(std::move(task));
    }

    bool empty() const { return tasks_.empty(); }
    // Whether a task was ever posted: the workers may have seen a cancel the poster did not.
    bool postedAny() const { return postedAny_; }
    // The run was cancelled while the poster waited: it takes back no more results.
    bool cancelled() const { return cancelled_; }

    // Whether some task waiting to be taken back matches `pred`.
    template <class Pred>
    bool anyWaiting(Pred&& pred) const {
        for (const auto& task : tasks_)
            if (pred(static_cast<const T&>(*task))) return true;
        return false;
    }

    // The next result to take back while the poster goes on posting: the oldest once it is done
    // already, or, while what waits passes the bound, once it is. None when nothing needs taking back
    // now, or when the run was cancelled while the poster waited.
    std::unique_ptr<T> nextWithinBound() {
        if (tasks_.empty()) return nullptr;
        const bool full = tasks_.size() >= maxTasks_ || (bytes_ > maxBytes_ && tasks_.size() > threads_);
        if (workers_->done(*tasks_.front())) return takeFront();
        if (!full) return nullptr;
        // Waiting for the oldest alone would wake the poster once a task: it waits for the middle one
        // instead and takes back the half before it at once. Not when the workers have not got that
        // far: then the oldest may be one the poster can run itself.
        T& middle = *tasks_[tasks_.size() / 2];
        if (workers_->started(middle) && !awaitDone(middle)) return nullptr;
        return takeFront();
    }

    // The oldest task, once done: one no worker has started the poster runs itself rather than wait
    // for a worker that the machine does not let run. None when the run was cancelled meanwhile.
    std::unique_ptr<T> takeFront() {
        T& front = *tasks_.front();
        if (front.outOfWorkers_) {
            // Taken from the workers by takeAllFromWorkers: the poster deals with it as it is.
        } else if (workers_->withdraw(front)) {
            front.run();
        } else if (!awaitDone(front)) {
            return nullptr;
        }
        std::unique_ptr<T> task = std::move(tasks_.front());
        tasks_.pop_front();
        bytes_ -= task->bytes_;
        return task;
    }

    // Takes every waiting task out of the workers' hands, for the poster to deal with alone from now
    // on (it posts no more): each one no worker started is withdrawn, each other awaited and handed to
    // `ran`, in order. False when the run was cancelled meanwhile.
    template <class Ran>
    bool takeAllFromWorkers(Ran&& ran) {
        for (const auto& later : tasks_) {
            if (workers_->withdraw(*later)) {
                later->outOfWorkers_ = true;
                continue;
            }
            if (!awaitDone(*later)) return false;
            later->outOfWorkers_ = true;
            ran(static_cast<T&>(*later));
        }
        return true;
    }

    // Waits for the tasks the workers are running and starts no more; hands each task never taken
    // back to `left`, in order. What the workers were running is finished, never half left; what they
    // did not start never runs.
    template <class Left>
    void abandon(Left&& left) {
        workers_.reset();
        for (const auto& task : tasks_) left(static_cast<const T&>(*task));
    }

private:
    // Asked before each result and every 20 ms while the poster waits, on the poster's thread (the
    // only one that asks): a cancelled run waits only for the tasks running, and starts nothing more.
    bool awaitDone(const T& task) {
        for (;;) {
            if (isCancelled_ && isCancelled_()) {
                cancelled_ = true;
                stopping_.store(true, std::memory_order_relaxed);
                return false;
            }
            if (workers_->waitFor(task, std::chrono::milliseconds(20))) return true;
        }
    }

    std::size_t threads_;
    std::size_t maxTasks_;
    std::int64_t maxBytes_;
    const RunHooks::IsCancelled& isCancelled_;
    std::atomic<bool>& stopping_;
    std::optional<CopyWorkers> workers_;  // emptied only by abandon()
    std::deque<std::unique_ptr<T>> tasks_;
    std::int64_t bytes_ = 0;
    bool postedAny_ = false;
    bool cancelled_ = false;
};

}  // namespace vek
