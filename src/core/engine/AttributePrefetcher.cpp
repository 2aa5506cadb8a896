// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/engine/AttributePrefetcher.h"

#include <dirent.h>
#include <sched.h>

#include <cerrno>

namespace vek {

bool AttributePrefetcher::worthwhile() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return true;
    return CPU_COUNT(&cpus) > 1;
}

AttributePrefetcher::AttributePrefetcher(FileSystem& fs) : fs_(fs), thread_([this] { work(); }) {}

AttributePrefetcher::~AttributePrefetcher() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
        // A run that ends early (cancelled) need not wait for the rest of a large folder.
        if (current_) current_->abandon();
    }
    wake_.notify_one();
    thread_.join();
    for (auto& batch : queue_) {
        (void)fs_.closeFile(batch->sourceFd_);
        if (batch->copyFd_ >= 0) (void)fs_.closeFile(batch->copyFd_);
    }
}

std::shared_ptr<AttributePrefetcher::Batch> AttributePrefetcher::start(int sourceFd, int copyFd,
                                                                       const DirectoryListing& listing) {
    if (listing.empty()) return nullptr;
    {
        std::lock_guard guard(mutex_);
        if (openBatches_ >= kMaxOpenBatches) return nullptr;
        ++openBatches_;
    }
    int ownSource = fs_.openDirectory(sourceFd, ".", true);
    // Without the copy's folder the batch still reads the entries themselves.
    int ownCopy = ownSource >= 0 && copyFd >= 0 ? fs_.openDirectory(copyFd, ".", true) : -1;
    if (ownSource < 0) {
        std::lock_guard guard(mutex_);
        --openBatches_;
        return nullptr;
    }
    auto batch = std::make_shared<Batch>();
    batch->sourceFd_ = ownSource;
    batch->copyFd_ = ownCopy < 0 ? -1 : ownCopy;
    batch->listing_ = listing;
    batch->entries_.resize(listing.size());
    batch->states_ = std::make_unique<std::atomic<int>[]>(listing.size());
    for (std::size_t i = 0; i < listing.size(); ++i)
        batch->states_[i].store(Batch::unclaimed, std::memory_order_relaxed);
    {
        std::lock_guard guard(mutex_);
        queue_.push_back(batch);
    }
    wake_.notify_one();
    return batch;
}

void AttributePrefetcher::work() {
    for (;;) {
        std::shared_ptr<Batch> batch;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            batch = std::move(queue_.front());
            queue_.pop_front();
            current_ = batch;
        }
        // From the last entry back, while the walk goes forward: the two meet once, in the middle,
        // instead of reaching for the same entries all the way through.
        for (std::size_t i = batch->listing_.size(); i-- > 0 && !batch->abandoned_.load(std::memory_order_relaxed);)
            batch->readAhead(fs_, i);
        (void)fs_.closeFile(batch->sourceFd_);
        if (batch->copyFd_ >= 0) (void)fs_.closeFile(batch->copyFd_);
        std::lock_guard guard(mutex_);
        current_.reset();
        --openBatches_;
    }
}

void AttributePrefetcher::Batch::readAhead(FileSystem& fs, std::size_t i) {
    int expected = unclaimed;
    if (!states_[i].compare_exchange_strong(expected, reading, std::memory_order_acquire)) return;
    Entry& entry = entries_[i];
    entry.sourceResult = fs.stat(sourceFd_, listing_.cName(i), entry.source);
    // Any failure but a missing entry is the walk's to meet for itself, and to report in its words.
    if (entry.sourceResult != 0 && entry.sourceResult != -ENOENT) entry.sourceResult = kNotRead;
    entry.copyResult = kNotRead;
    if (copyFd_ >= 0 && entry.sourceResult == 0 && S_ISREG(entry.source.st_mode)) {
        entry.copyResult = fs.stat(copyFd_, listing_.cName(i), entry.copy);
        if (entry.copyResult != 0 && entry.copyResult != -ENOENT) entry.copyResult = kNotRead;
    }
    states_[i].store(read, std::memory_order_release);
}

int AttributePrefetcher::Batch::source(std::size_t i, struct stat& st) {
    int state = unclaimed;
    if (states_[i].compare_exchange_strong(state, walks, std::memory_order_acquire)) {
        ownRead_ = i;
        return kNotRead;
    }
    // Being read on the other thread, which takes about as long as reading it here: wait that long,
    // but never sleep on it.
    for (int spin = 0; state == reading && spin < 64; ++spin) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        state = states_[i].load(std::memory_order_acquire);
    }
    if (state != read) {
        ownRead_ = i;
        return kNotRead;
    }
    const Entry& entry = entries_[i];
    if (entry.sourceResult == 0) st = entry.source;
    return entry.sourceResult;
}

int AttributePrefetcher::Batch::copy(std::size_t i, struct stat& st) const {
    if (ownRead_ == i || states_[i].load(std::memory_order_acquire) != read) return kNotRead;
    const Entry& entry = entries_[i];
    if (entry.copyResult == 0) st = entry.copy;
    return entry.copyResult;
}

}  // namespace vek
