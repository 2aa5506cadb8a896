// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/model/PathChecks.h"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

namespace vek {

// What a look's thread shares with the object: the owner while it lives, behind a lock that the
// owner's destructor takes too, so a look never posts to an object being destroyed; and the
// answers handed over, by look, under the same lock (which orders the answer's making before its
// reading, where Qt's event queue would order them out of sight of a thread checker).
struct PathChecks::Hub {
    std::mutex mutex;
    PathChecks* owner = nullptr;
    std::map<quint64, QVariant> answers;
};

PathChecks::PathChecks(QObject* parent)
    : QObject(parent),
      hub_(std::make_shared<Hub>()),
      clock_([] { return std::chrono::steady_clock::now(); }),
      timeout_(std::chrono::seconds(2)) {
    hub_->owner = this;
    watch_.setSingleShot(true);
    connect(&watch_, &QTimer::timeout, this, &PathChecks::checkTimeouts);
}

void PathChecks::setClock(Clock clock, std::chrono::milliseconds timeout) {
    clock_ = std::move(clock);
    timeout_ = timeout;
}

PathChecks::~PathChecks() {
    std::lock_guard lock(hub_->mutex);
    hub_->owner = nullptr;
}

void PathChecks::ask(const std::string& key, Probe probe, QObject* context, Done done) {
    Entry& entry = entries_[key];
    std::vector<Waiter> waiter;
    if (done) waiter.push_back({context, context != nullptr, std::move(done)});

    if (entry.inFlight && entry.silent) {
        if (!waiter.empty())
            QMetaObject::invokeMethod(
                this, [waiter] { call(waiter, std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    for (auto& w : waiter) entry.waiters.push_back(std::move(w));
    if (entry.inFlight) return;

    entry.inFlight = true;
    entry.silent = false;
    entry.started = clock_();
    const quint64 generation = entry.generation = ++generations_;
    watch();
    try {
        std::thread([hub = hub_, key, generation, probe = std::move(probe)] {
            QVariant value;
            try {
                value = probe();
            } catch (...) {
                // A probe that throws found nothing: an empty answer, never a dead thread.
            }
            std::lock_guard lock(hub->mutex);
            if (!hub->owner) return;
            hub->answers[generation] = std::move(value);
            PathChecks* owner = hub->owner;
            QMetaObject::invokeMethod(
                owner, [owner, key, generation] { owner->settle(key, generation); }, Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: this look gives no answer, and the next ask tries again.
        entry.inFlight = false;
        QMetaObject::invokeMethod(
            this, [this, key] { call(std::exchange(entries_[key].waiters, {}), std::nullopt); }, Qt::QueuedConnection);
    }
}

std::optional<QVariant> PathChecks::known(const std::string& key) const {
    auto it = entries_.find(key);
    if (it == entries_.end() || (it->second.inFlight && it->second.silent)) return std::nullopt;
    return it->second.answer;
}

bool PathChecks::silent(const std::string& key) const {
    auto it = entries_.find(key);
    return it != entries_.end() && it->second.inFlight && it->second.silent;
}

bool PathChecks::busy() const {
    for (const auto& [key, entry] : entries_)
        if (entry.inFlight && !entry.silent) return true;
    return false;
}

int PathChecks::inFlight() const {
    int count = 0;
    for (const auto& [key, entry] : entries_) count += entry.inFlight ? 1 : 0;
    return count;
}

void PathChecks::watch() {
    if (!watch_.isActive()) watch_.start(timeout_);
}

void PathChecks::checkTimeouts() {
    const auto now = clock_();
    std::vector<Waiter> waiters;
    bool expired = false;
    std::optional<std::chrono::steady_clock::duration> soonest;  // until the next look falls silent
    for (auto& [key, entry] : entries_) {
        if (!entry.inFlight || entry.silent) continue;
        const auto left = timeout_ - (now - entry.started);
        if (left > std::chrono::steady_clock::duration::zero()) {
            soonest = soonest ? std::min(*soonest, left) : left;
            continue;
        }
        entry.silent = true;
        expired = true;
        for (auto& w : entry.waiters) waiters.push_back(std::move(w));
        entry.waiters.clear();
    }
    if (soonest)
        watch_.start(std::max(std::chrono::ceil<std::chrono::milliseconds>(*soonest), std::chrono::milliseconds(1)));
    if (expired) Q_EMIT answersChanged();
    call(std::move(waiters), std::nullopt);
}

void PathChecks::settle(const std::string& key, quint64 generation) {
    QVariant value;
    {
        std::lock_guard lock(hub_->mutex);
        auto handed = hub_->answers.find(generation);
        if (handed == hub_->answers.end()) return;
        value = std::move(handed->second);
        hub_->answers.erase(handed);
    }
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.generation != generation) return;
    Entry& entry = it->second;
    const bool changed = entry.silent || !entry.answer || *entry.answer != value;
    entry.answer = value;
    entry.inFlight = false;
    entry.silent = false;
    auto waiters = std::exchange(entry.waiters, {});
    if (changed) Q_EMIT answersChanged();
    call(std::move(waiters), value);
}

void PathChecks::call(std::vector<Waiter> waiters, const std::optional<QVariant>& answer) {
    for (auto& w : waiters)
        if (!w.hasContext || w.context) w.done(answer);
}

}  // namespace vek
