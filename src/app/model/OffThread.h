// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace vek {

// Work that must stay off the GUI thread (a look at a drive that may stop answering, a whole run of
// the engine), with its answer, of type T, brought back to a QObject on the GUI thread.
//
// The work runs on a detached thread of its own and shares with this object nothing but a small
// link: it must hold copies, or references to what outlives it for certain. Destroying this object,
// or its context, neither waits for the work nor lets a late answer reach anybody, so a hung drive
// holds up neither the window nor the exit. Past the time limit, when one is set, `late` says the
// answer is overdue; the answer may still come after that. Everything but the work is called on
// the context's thread.
template <class T>
class OffThread {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // What the work asks between its steps: whether it was cancelled.
    using Stopped = std::function<bool()>;
    using Answer = std::function<void(T)>;

    // Answers go to `context`'s thread; it must outlive this object (it is usually the owner).
    explicit OffThread(QObject* context) : context_(context) {}
    ~OffThread() { cancel(); }
    OffThread(const OffThread&) = delete;
    OffThread& operator=(const OffThread&) = delete;

    // Starts `work` (called with a Stopped, or with nothing) and returns at once; the answer of any
    // earlier work is dropped. `answer` gets the result once, on the context's thread and never from
    // within start, unless cancel() or another start comes first. False, with nothing started, when
    // no thread can be had. The work must not throw.
    template <class Work>
    bool start(Work work, Answer answer) {
        cancel();
        auto link = std::make_shared<Link>();
        link->answer = std::move(answer);
        try {
            std::thread([link, work = std::move(work), context = context_]() mutable {
                std::optional<T> result;
                if constexpr (std::is_invocable_v<Work&, Stopped>)
                    result.emplace(work(Stopped([link] { return link->stopped(); })));
                else
                    result.emplace(work());
                std::lock_guard lock(link->mutex);
                link->returned = true;
                link->returnedCondition.notify_all();
                if (link->cancelled) return;
                link->result = std::move(result);
                // Posted under the lock that cancel() takes: never to a context that is going.
                QMetaObject::invokeMethod(
                    context, [link] { link->deliver(); }, Qt::QueuedConnection);
            }).detach();
        } catch (const std::system_error&) {
            return false;
        }
        link_ = std::move(link);
        started_ = clock_();
        late_ = false;
        if (limit_) watch(*limit_);
        return true;
    }

    // After `limit` by `clock` without an answer, `late` is called once per start.
    void setLimit(
        std::chrono::milliseconds limit, std::function<void()> late,
        Clock clock = [] { return std::chrono::steady_clock::now(); }) {
        limit_ = limit;
        onLate_ = std::move(late);
        clock_ = std::move(clock);
    }
    void setClock(Clock clock) { clock_ = std::move(clock); }
    // Calls `late` if the limit has passed by the clock; a timer calls this while the work runs, and a
    // test that moved its clock calls it at once.
    void checkLimit() {
        if (!limit_ || late_ || !link_ || link_->delivered()) return;
        const auto left = *limit_ - (clock_() - started_);
        if (left > std::chrono::steady_clock::duration::zero()) {
            watch(std::max(std::chrono::ceil<std::chrono::milliseconds>(left), std::chrono::milliseconds(1)));
            return;
        }
        late_ = true;
        if (onLate_) onLate_();
    }

    // Asks the work to stop: its Stopped says so from now on, and its answer still comes.
    void requestStop() {
        if (link_) link_->requestStop();
    }
    // Asks the work to stop and drops its answer.
    void cancel() {
        if (link_) link_->cancel();
        if (timer_) timer_->stop();
    }
    // Whether the work has not returned yet, whatever was said or cancelled meanwhile.
    bool running() const { return link_ && !link_->hasReturned(); }
    // Whether the limit passed before the answer came.
    bool late() const { return late_; }
    // Waits up to `timeout` for the work to return; true when it has (or none was started).
    bool waitFor(std::chrono::milliseconds timeout) {
        if (!link_) return true;
        std::unique_lock lock(link_->mutex);
        return link_->returnedCondition.wait_for(lock, timeout, [this] { return link_->returned; });
    }
    // Waits as long as the work takes.
    void wait() {
        if (!link_) return;
        std::unique_lock lock(link_->mutex);
        link_->returnedCondition.wait(lock, [this] { return link_->returned; });
    }

private:
    // What the work and this object share; the answer callback and its result are only touched on
    // the context's thread, or under the mutex.
    struct Link {
        std::mutex mutex;
        std::condition_variable returnedCondition;
        bool returned = false;
        bool stopRequested = false;
        bool cancelled = false;
        bool done = false;  // delivered or dropped; context's thread only
        std::optional<T> result;
        Answer answer;  // context's thread only

        bool stopped() {
            std::lock_guard lock(mutex);
            return stopRequested || cancelled;
        }
        void requestStop() {
            std::lock_guard lock(mutex);
            stopRequested = true;
        }
        bool hasReturned() {
            std::lock_guard lock(mutex);
            return returned;
        }
        bool delivered() const { return done; }
        void cancel() {
            {
                std::lock_guard lock(mutex);
                cancelled = true;
            }
            done = true;
            // Released here, on the context's thread, not wherever the work's thread lets go of the link.
            Answer dropped = std::move(answer);
        }
        void deliver() {
            std::optional<T> value;
            {
                std::lock_guard lock(mutex);
                if (cancelled || !result) return;
                value = std::move(result);
                result.reset();
            }
            done = true;
            Answer call = std::move(answer);
            if (call) call(std::move(*value));
        }
    };

    void watch(std::chrono::milliseconds after) {
        if (!timer_) {
            timer_ = std::make_unique<QTimer>();
            timer_->setSingleShot(true);
            QObject::connect(timer_.get(), &QTimer::timeout, context_, [this] { checkLimit(); });
        }
        timer_->start(after);
    }

    QObject* context_;
    std::shared_ptr<Link> link_;
    std::optional<std::chrono::milliseconds> limit_;
    std::function<void()> onLate_;
    Clock clock_ = [] { return std::chrono::steady_clock::now(); };
    std::chrono::steady_clock::time_point started_;
    bool late_ = false;
    std::unique_ptr<QTimer> timer_;
};

}  // namespace vek
