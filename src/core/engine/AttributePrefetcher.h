// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/engine/DirectoryListing.h"
#include "core/engine/FileSystem.h"

namespace vek {

// Reads, on a second thread, the attributes of a folder's entries in the copy while the walk reads
// the source: an unchanged file then costs the walk one attribute read instead of two. The walk
// still handles every entry itself and in its own order; only the read moves earlier.
class AttributePrefetcher {
public:
    // Answered by Batch::get for an entry it did not read (the listing says it is not a file, or the
    // read failed for a reason other than a missing entry): the walk reads it itself.
    static constexpr int kNotRead = 1;
    // Folders read ahead at once, each holding a descriptor until its batch is done. The walk can
    // race through thousands of folders with no file in them while one large folder is read: without
    // a bound their descriptors would exhaust the process's limit and the walk's own opens would fail.
    static constexpr std::size_t kMaxOpenBatches = 16;

    class Batch {
    public:
        // Waits until entry `i` of the listing has been read; 0 with its attributes, -errno, or kNotRead.
        int get(std::size_t i, struct stat& st);
        // The walk has left the folder: the rest of the batch is not needed.
        void abandon() { abandoned_.store(true, std::memory_order_relaxed); }

    private:
        friend class AttributePrefetcher;
        int fd_ = -1;
        DirectoryListing listing_;
        std::vector<struct stat> attributes_;
        std::vector<int> results_;
        std::atomic<std::size_t> done_{0};
        std::atomic<bool> abandoned_{false};
    };

    // `fs` must allow stat and closeFile from the prefetching thread.
    explicit AttributePrefetcher(FileSystem& fs);
    ~AttributePrefetcher();
    AttributePrefetcher(const AttributePrefetcher&) = delete;
    AttributePrefetcher& operator=(const AttributePrefetcher&) = delete;

    // Starts reading the entries of `listing` in the folder `folderFd` (not taken: the prefetcher opens
    // its own descriptor of it). Answers none when the folder cannot be opened or too many folders
    // are being read ahead already; the walk then reads the folder's entries itself.
    std::shared_ptr<Batch> start(int folderFd, const DirectoryListing& listing);

private:
    void work();

    FileSystem& fs_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Batch>> queue_;
    std::shared_ptr<Batch> current_;  // the batch being read, if any
    std::size_t openBatches_ = 0;     // batches whose descriptor is not closed yet
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vek
