// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/model/OffThread.h"

namespace vek {

// Looks at the disk, each on an OffThread, so that a drive that stops answering (a network share
// gone quiet, a FUSE driver that no longer replies) never freezes the window. Each look has a key
// (what is looked at, and where): at most one look per key is in flight, and one that has not
// answered within the timeout is silent: it counts as no answer, and it is not started again while
// it hangs, so threads never pile up on a dead drive. Destroying this object (quitting) never waits
// for a hung look, and a look that answers late finds nobody to answer to. Everything here is
// called on the owner's thread.
class DiskLooks : public QObject {
    Q_OBJECT

public:
    // The look's answer, or none when it did not come within the timeout.
    template <class T>
    using Done = std::function<void(const std::optional<T>&)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit DiskLooks(QObject* parent = nullptr);
    ~DiskLooks() override;

    // What tells how long a look has been in flight, and how long it may take (tests hold the clock).
    void setClock(Clock clock, std::chrono::milliseconds timeout = std::chrono::seconds(2));
    // Makes silent every look in flight for longer than the timeout by the clock. Timers call this
    // while looks are in flight; a test that moved its clock calls it at once.
    void checkTimeouts();

    // Starts a look for `key` with `probe` (run on a look's own thread: it must hold copies, or
    // references to what lives for the whole process), unless one is in flight already. A probe that
    // throws answers T{}. `done`, when given, is called once, on this thread and never from within
    // ask: with the answer of the look in flight, or with none when that look stays silent past the
    // timeout (at once if it is silent already). It is dropped if `context` was given and is
    // destroyed before then. A key is asked with one type only.
    template <class T, class Probe>
    void ask(const std::string& key, Probe probe, QObject* context = nullptr, Done<T> done = {});

    // The last answer for `key`; none before the first one and while a look of it is silent.
    template <class T>
    std::optional<T> known(const std::string& key) const;
    // Whether a look for `key` is in flight and past the timeout.
    bool silent(const std::string& key) const;
    // Whether any look is in flight and not yet past the timeout: its answer is still to come.
    bool busy() const;
    // The looks in flight, silent ones too: the threads this object has running.
    int inFlight() const;

Q_SIGNALS:
    // What known() or silent() says for some key has changed.
    void answersChanged();

private:
    struct Entry {
        virtual ~Entry() = default;
        virtual void checkLimit() = 0;
        virtual void setClock(std::chrono::milliseconds timeout, Clock clock) = 0;
        bool inFlight = false;
        bool silent = false;
    };
    template <class T>
    struct Waiter {
        QPointer<QObject> context;
        bool hasContext = false;
        Done<T> done;
    };
    template <class T>
    struct Look : Entry {
        explicit Look(QObject* owner) : task(owner) {}
        void checkLimit() override { task.checkLimit(); }
        void setClock(std::chrono::milliseconds timeout, Clock clock) override {
            task.setLimit(timeout, late, std::move(clock));
        }
        std::optional<T> answer;
        std::vector<Waiter<T>> waiters;
        std::function<void()> late;
        OffThread<T> task;
    };

    template <class T>
    Look<T>& look(const std::string& key);
    template <class T>
    void settle(const std::string& key, T value);
    template <class T>
    void expire(const std::string& key);
    template <class T>
    static void call(std::vector<Waiter<T>> waiters, const std::optional<T>& answer);

    Clock clock_;
    std::chrono::milliseconds timeout_;
    std::map<std::string, std::unique_ptr<Entry>> entries_;
};

template <class T>
DiskLooks::Look<T>& DiskLooks::look(const std::string& key) {
    auto& slot = entries_[key];
    if (!slot) {
        auto made = std::make_unique<Look<T>>(this);
        made->late = [this, key] { expire<T>(key); };
        made->task.setLimit(timeout_, made->late, clock_);
        slot = std::move(made);
    }
    return static_cast<Look<T>&>(*slot);
}

template <class T, class Probe>
void DiskLooks::ask(const std::string& key, Probe probe, QObject* context, Done<T> done) {
    Look<T>& entry = look<T>(key);
    std::vector<Waiter<T>> waiter;
    if (done) waiter.push_back({context, context != nullptr, std::move(done)});

    if (entry.inFlight && entry.silent) {
        if (!waiter.empty())
            QMetaObject::invokeMethod(
                this, [waiter] { call<T>(waiter, std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    for (auto& w : waiter) entry.waiters.push_back(std::move(w));
    if (entry.inFlight) return;

    auto guarded = [probe = std::move(probe)]() -> T {
        if constexpr (std::is_default_constructible_v<T>) {
            try {
                return probe();
            } catch (...) {
                return T{};  // a probe that throws found nothing: an empty answer, never a dead thread
            }
        } else {
            return probe();
        }
    };
    entry.inFlight = true;
    entry.silent = false;
    if (!entry.task.start(std::move(guarded), [this, key](T value) { settle<T>(key, std::move(value)); })) {
        // No thread to be had: this look gives no answer, and the next ask tries again.
        entry.inFlight = false;
        QMetaObject::invokeMethod(
            this, [this, key] { call<T>(std::exchange(look<T>(key).waiters, {}), std::nullopt); },
            Qt::QueuedConnection);
    }
}

template <class T>
std::optional<T> DiskLooks::known(const std::string& key) const {
    auto it = entries_.find(key);
    if (it == entries_.end() || (it->second->inFlight && it->second->silent)) return std::nullopt;
    return static_cast<const Look<T>&>(*it->second).answer;
}

template <class T>
void DiskLooks::settle(const std::string& key, T value) {
    Look<T>& entry = look<T>(key);
    bool changed = true;
    if constexpr (std::equality_comparable<T>) changed = entry.silent || !entry.answer || !(*entry.answer == value);
    entry.answer = value;
    entry.inFlight = false;
    entry.silent = false;
    auto waiters = std::exchange(entry.waiters, {});
    if (changed) Q_EMIT answersChanged();
    call<T>(std::move(waiters), std::move(value));
}

template <class T>
void DiskLooks::expire(const std::string& key) {
    Look<T>& entry = look<T>(key);
    if (!entry.inFlight || entry.silent) return;
    entry.silent = true;
    auto waiters = std::exchange(entry.waiters, {});
    Q_EMIT answersChanged();
    call<T>(std::move(waiters), std::nullopt);
}

template <class T>
void DiskLooks::call(std::vector<Waiter<T>> waiters, const std::optional<T>& answer) {
    for (auto& w : waiters)
        if (!w.hasContext || w.context) w.done(answer);
}

}  // namespace vek
