// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/model/DiskLooks.h"

namespace vek {

DiskLooks::DiskLooks(QObject* parent)
    : QObject(parent), clock_([] { return std::chrono::steady_clock::now(); }), timeout_(std::chrono::seconds(2)) {}

// The looks go with their entries: each drops its answer, none is waited for.
DiskLooks::~DiskLooks() = default;

void DiskLooks::setClock(Clock clock, std::chrono::milliseconds timeout) {
    clock_ = std::move(clock);
    timeout_ = timeout;
    for (auto& [key, entry] : entries_) entry->setClock(timeout_, clock_);
}

void DiskLooks::checkTimeouts() {
    // A waiter called from here may ask again: new keys do not move the entries seen so far.
    std::vector<Entry*> looks;
    for (auto& [key, entry] : entries_) looks.push_back(entry.get());
    for (Entry* entry : looks) entry->checkLimit();
}

bool DiskLooks::silent(const std::string& key) const {
    auto it = entries_.find(key);
    return it != entries_.end() && it->second->inFlight && it->second->silent;
}

bool DiskLooks::busy() const {
    for (const auto& [key, entry] : entries_)
        if (entry->inFlight && !entry->silent) return true;
    return false;
}

int DiskLooks::inFlight() const {
    int count = 0;
    for (const auto& [key, entry] : entries_) count += entry->inFlight ? 1 : 0;
    return count;
}

}  // namespace vek
