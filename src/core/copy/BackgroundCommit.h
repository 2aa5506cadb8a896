// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "core/copy/PendingCopies.h"

namespace vek {

// Commits a full batch of new copies on a thread of its own while the run writes the next batch: the
// flush of the drive, the longest wait of a first backup, then overlaps the copying instead of
// holding it up. The walk's thread takes the outcome later, as if the commit had been made where it
// was started. Only new copies are committed this way (see PendingCopies::commitNew).
class BackgroundCommit {
public:
    struct Failure {
        PendingCopies::Copy copy;
        int error = 0;
    };
    struct Outcome {
        int flushError = 0;
        std::vector<Failure> failures;  // copies that could not be put in place, in the batch's order
    };

    explicit BackgroundCommit(const PendingCopies& pending) : pending_(pending) {}
    // Waits for the commit under way: its copies were flushed, and only their times are left to give.
    ~BackgroundCommit();
    BackgroundCommit(const BackgroundCommit&) = delete;
    BackgroundCommit& operator=(const BackgroundCommit&) = delete;

    // Starts committing `copies`; the commit before must have been finished. Where no thread can be
    // started, the copies are committed before it returns.
    void start(PendingCopies::NewCopies copies);
    // A commit was started and its outcome not taken yet.
    bool started() const { return started_; }
    // The commit started has ended: finish() answers at once.
    bool ended() const { return ended_.load(std::memory_order_acquire); }
    // Waits for the commit started to end and answers its outcome.
    Outcome finish();

private:
    void commit() noexcept;

    // No lock: copies_ and outcome_ are the commit thread's from the moment start() makes it until
    // finish() joins it, and the starting thread's otherwise (starting and joining the thread hand
    // them over). started_ and thread_ are the starting thread's alone; ended_ is read by it while
    // the commit thread writes it.
    const PendingCopies& pending_;
    PendingCopies::NewCopies copies_;
    Outcome outcome_;
    bool started_ = false;
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

}  // namespace vek
