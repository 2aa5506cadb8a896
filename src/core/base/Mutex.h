// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// What a thread must hold to touch shared state, told to clang's thread-safety analysis
// (-Wthread-safety), which then refuses an access made without it. Other compilers see nothing.
#if defined(__clang__)
#define VEK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VEK_THREAD_ANNOTATION(x)
#endif

#define VEK_CAPABILITY(x) VEK_THREAD_ANNOTATION(capability(x))
#define VEK_SCOPED_CAPABILITY VEK_THREAD_ANNOTATION(scoped_lockable)
#define VEK_GUARDED_BY(x) VEK_THREAD_ANNOTATION(guarded_by(x))
#define VEK_PT_GUARDED_BY(x) VEK_THREAD_ANNOTATION(pt_guarded_by(x))
#define VEK_REQUIRES(...) VEK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VEK_ACQUIRE(...) VEK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VEK_RELEASE(...) VEK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VEK_EXCLUDES(...) VEK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define VEK_RETURN_CAPABILITY(x) VEK_THREAD_ANNOTATION(lock_returned(x))
#define VEK_NO_THREAD_SAFETY_ANALYSIS VEK_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace vek {

// std::mutex, named to the analysis. Costs nothing beside it: every call is std::mutex's own.
class VEK_CAPABILITY("mutex") Mutex {
public:
    void lock() VEK_ACQUIRE() { mutex_.lock(); }
    void unlock() VEK_RELEASE() { mutex_.unlock(); }

private:
    friend class Lock;
    std::mutex mutex_;
};

// Holds a Mutex for its scope, and may let it go and take it again on the way (a condition wait does
// so itself, and answers with it held).
class VEK_SCOPED_CAPABILITY Lock {
public:
    explicit Lock(Mutex& mutex) VEK_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    ~Lock() VEK_RELEASE() {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void unlock() VEK_RELEASE() { lock_.unlock(); }
    void lock() VEK_ACQUIRE() { lock_.lock(); }

private:
    friend class Condition;
    std::unique_lock<std::mutex> lock_;
};

// std::condition_variable over a Lock: the same wait on the same native mutex, with no allocation
// or lock of its own (as std::condition_variable_any would add). The caller loops on its condition,
// which the analysis then sees read under the lock (a predicate would be a lambda it cannot follow).
class Condition {
public:
    void notify_one() noexcept { condition_.notify_one(); }
    void notify_all() noexcept { condition_.notify_all(); }
    void wait(Lock& lock) { condition_.wait(lock.lock_); }
    // False once `deadline` has passed.
    template <class Clock, class Duration>
    bool waitUntil(Lock& lock, const std::chrono::time_point<Clock, Duration>& deadline) {
        return condition_.wait_until(lock.lock_, deadline) == std::cv_status::no_timeout;
    }

private:
    std::condition_variable condition_;
};

// A value that only a thread holding the Mutex given may reach (with), or one that holds it alone
// before it is shared with any other thread, or after (alone). For state kept in one object and
// guarded by another's mutex, which the analysis cannot name from the value's own class.
template <class T>
class Guarded {
public:
    T& with(const Mutex& held) VEK_REQUIRES(held) {
        (void)held;
        return value_;
    }
    const T& with(const Mutex& held) const VEK_REQUIRES(held) {
        (void)held;
        return value_;
    }
    T& alone() { return value_; }

private:
    T value_;
};

}  // namespace vek
