// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/engine/DirectoryListing.h"
#include "core/engine/FileSystem.h"

namespace vek {

// Reads, on threads of its own, the attributes of a folder's entries ahead of the walk: each entry's
// own and, for a file, its copy's. The walk still handles every entry itself and in its own order;
// only the reads move earlier. Any thread reads any entry: the walk takes an entry no reader has
// reached, and reads one again itself rather than sleep on a thread the machine has not scheduled,
// so a busy machine never makes the walk slower than reading everything alone.
//
// One reader reads whenever there is a folder to read. The others join only while reads wait for the
// drive (a cold cache on a disk, a network share's round trips), so that the drive has several
// requests at once to serve, and step back once their reads come from the cache again: reads that
// cost only CPU would take it from the walk.
class AttributePrefetcher {
public:
    // What a batch tells of an entry: the answer of its read (0, or -ENOENT for an entry gone), or that
    // it did not read it (the walk got there first, or the read failed for a reason other than a
    // missing entry), and the walk reads it itself.
    struct Answer {
        enum class State { notRead, read };
        State state = State::notRead;
        int result = 0;  // only when read

        static Answer notRead() { return {}; }
        static Answer of(int result) { return {State::read, result}; }
        bool read() const { return state == State::read; }
    };
    // Folders read ahead at once, each holding descriptors until its batch is done. The walk can race
    // through thousands of folders with no file in them while one large folder is read: without a
    // bound their descriptors would exhaust the process's limit and the walk's own opens would fail.
    static constexpr std::size_t kMaxOpenBatches = 16;
    // Readers at most, the one always reading included: requests in flight on a slow drive.
    static constexpr std::size_t kReaders = 8;
    // A read that took this long and gave up the CPU on the way waited for the drive, and calls the
    // other readers in. A read from the cache takes a few microseconds.
    static constexpr std::chrono::microseconds kSlowRead{200};
    // Quick reads in a row after which a reader that joined steps back.
    static constexpr int kQuickReadsToStepBack = 128;

    // What the comparison of a file with its copy needs of the copy.
    struct CopyAttributes {
        off_t size = 0;
        struct timespec modified {};
    };

    class Batch {
    public:
        // The walk's turn at entry `i` of the listing, with the entry's attributes in `st` when read
        // with 0. Called once per entry, in order, from the walk's thread only.
        Answer source(std::size_t i, struct stat& st);
        // The copy of entry `i`, after source(i) answered 0 for a file: read with 0, or with -ENOENT
        // when there is no copy.
        Answer copy(std::size_t i, CopyAttributes& attributes) const;
        // The walk has left the folder: the rest of the batch is not needed.
        void abandon() { abandoned_.store(true, std::memory_order_relaxed); }

    private:
        friend class AttributePrefetcher;
        enum State : int { unclaimed, reading, read, walks };
        static constexpr std::uint32_t kNoSlot = static_cast<std::uint32_t>(-1);
        // Reads entry `i` on a reader's thread, unless the walk has claimed it; answers whether it read.
        bool readAhead(FileSystem& fs, std::size_t i);
        bool exhausted() const {
            return abandoned_.load(std::memory_order_relaxed) || untaken_.load(std::memory_order_relaxed) <= 0;
        }

        Fd source_;
        Fd copy_;  // none: the copy's folder is not read (just made, or not open)
        DirectoryListing listing_;
        // Only entries the listing does not show as something else than a file are read ahead (the
        // walk reads a folder's own attributes as it enters it anyway), and only they take a slot:
        // a folder of thousands of folders costs a few bytes per entry.
        struct Slot {
            struct stat source;
            CopyAttributes copy;
            Answer sourceAnswer;
            Answer copyAnswer;
        };
        std::vector<std::uint32_t> slotOf_;
        std::vector<Slot> slots_;
        std::unique_ptr<std::atomic<int>[]> states_;
        std::atomic<bool> abandoned_{false};
        // Readers take entries from the last one back, while the walk goes forward: the two meet once,
        // instead of reaching for the same entries all the way through. Entries below this one are
        // not taken by a reader yet.
        std::atomic<std::ptrdiff_t> untaken_{0};
        std::size_t readers_ = 0;                             // reading the batch now; under the prefetcher's mutex
        std::size_t ownRead_ = static_cast<std::size_t>(-1);  // the entry the walk read itself last
    };

    // Whether a second thread can help: not when the process may run on one CPU only.
    static bool worthwhile();

    // `fs` must allow stat and closeFile from other threads. `readers` is at least 1.
    explicit AttributePrefetcher(FileSystem& fs, std::size_t readers = kReaders);
    ~AttributePrefetcher();
    AttributePrefetcher(const AttributePrefetcher&) = delete;
    AttributePrefetcher& operator=(const AttributePrefetcher&) = delete;

    // Starts reading the entries of `listing`, listed from the folder `sourceFd`, and of their copies
    // in the folder `copyFd` (-1 for none). Neither descriptor is taken: the prefetcher opens its own.
    // Answers none when the folder cannot be opened or too many folders are being read ahead
    // already; the walk then reads the folder's entries itself.
    std::shared_ptr<Batch> start(int sourceFd, int copyFd, const DirectoryListing& listing);

private:
    void work(bool alwaysReads);
    // Reads entries of `batch` until none is left; answers true when a reader that joined should
    // step back, its reads having come quickly.
    bool read(Batch& batch, bool joined);
    // The first batch with entries no reader has taken; closes the batches done with on the way.
    std::shared_ptr<Batch> nextBatchLocked();
    void closeDoneLocked();

    FileSystem& fs_;
    std::mutex mutex_;
    std::condition_variable work_;                // a batch was started
    std::condition_variable join_;                // a read waited for the drive
    std::deque<std::shared_ptr<Batch>> batches_;  // started, descriptors not closed yet
    std::size_t opening_ = 0;                     // batches being given their descriptors
    std::uint64_t slowReads_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace vek
