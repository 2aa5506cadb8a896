// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/BackgroundCommit.h"

#include <cerrno>
#include <system_error>

namespace vek {

BackgroundCommit::~BackgroundCommit() {
    if (thread_.joinable()) thread_.join();
}

void BackgroundCommit::start(PendingCopies::NewCopies copies) {
    copies_ = std::move(copies);
    outcome_ = {};
    started_ = true;
    ended_.store(false, std::memory_order_relaxed);
    try {
        thread_ = std::thread([this] { commit(); });
    } catch (const std::system_error&) {
        commit();
    }
}

void BackgroundCommit::commit() noexcept {
    try {
        outcome_.flushError = pending_.commitNew(copies_, [this](const PendingCopies::Copy& copy, int error) {
            outcome_.failures.push_back({copy, error});
        });
    } catch (...) {
        // Out of memory half-way: the copies not given their times yet keep provisional ones, which
        // only costs them a copy at the next run; but the run cannot say what it committed.
        outcome_.flushError = -ENOMEM;
    }
    ended_.store(true, std::memory_order_release);
}

BackgroundCommit::Outcome BackgroundCommit::finish() {
    if (thread_.joinable()) thread_.join();
    started_ = false;
    copies_.clear();
    return std::move(outcome_);
}

}  // namespace vek
