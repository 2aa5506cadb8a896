// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

#include <atomic>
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

// Reads, on a second thread, the attributes of a folder's entries ahead of the walk: each entry's own
// and, for a file, its copy's. The walk still handles every entry itself and in its own order; only
// the reads move earlier. Either thread reads any entry: the walk takes an entry the other has not
// reached, and reads one again itself rather than sleep on a thread the machine has not scheduled,
// so a busy machine never makes the walk slower than reading everything alone.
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
        // Reads entry `i` on the prefetching thread, unless the walk has claimed it.
        void readAhead(FileSystem& fs, std::size_t i);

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
        std::size_t ownRead_ = static_cast<std::size_t>(-1);  // the entry the walk read itself last
    };

    // Whether a second thread can help: not when the process may run on one CPU only.
    static bool worthwhile();

    // `fs` must allow stat and closeFile from the prefetching thread.
    explicit AttributePrefetcher(FileSystem& fs);
    ~AttributePrefetcher();
    AttributePrefetcher(const AttributePrefetcher&) = delete;
    AttributePrefetcher& operator=(const AttributePrefetcher&) = delete;

    // Starts reading the entries of `listing`, listed from the folder `sourceFd`, and of their copies
    // in the folder `copyFd` (-1 for none). Neither descriptor is taken: the prefetcher opens its own.
    // Answers none when the folder cannot be opened or too many folders are being read ahead
    // already; the walk then reads the folder's entries itself.
    std::shared_ptr<Batch> start(int sourceFd, int copyFd, const DirectoryListing& listing);

private:
    void work();

    FileSystem& fs_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Batch>> queue_;
    std::shared_ptr<Batch> current_;  // the batch being read, if any
    std::size_t openBatches_ = 0;     // batches whose descriptors are not closed yet
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vek
