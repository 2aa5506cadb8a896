// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/engine/AttributePrefetcher.h"

#include <dirent.h>

#include <cerrno>

namespace vek {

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
    for (auto& batch : queue_) (void)fs_.closeFile(batch->fd_);
}

std::shared_ptr<AttributePrefetcher::Batch> AttributePrefetcher::start(int folderFd, const DirectoryListing& listing) {
    {
        std::lock_guard guard(mutex_);
        if (openBatches_ >= kMaxOpenBatches) return nullptr;
        ++openBatches_;
    }
    int own = fs_.openDirectory(folderFd, ".", true);
    if (own < 0) {
        std::lock_guard guard(mutex_);
        --openBatches_;
        return nullptr;
    }
    auto batch = std::make_shared<Batch>();
    batch->fd_ = own;
    batch->listing_ = listing;
    batch->attributes_.resize(listing.size());
    batch->results_.resize(listing.size());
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
        const std::size_t count = batch->listing_.size();
        for (std::size_t i = 0; i < count; ++i) {
            if (batch->abandoned_.load(std::memory_order_relaxed)) break;
            const unsigned char type = batch->listing_.type(i);
            int result = kNotRead;
            if (type == DT_REG || type == DT_UNKNOWN) {
                result = fs_.stat(batch->fd_, batch->listing_.cName(i), batch->attributes_[i]);
                if (result != 0 && result != -ENOENT) result = kNotRead;
            }
            batch->results_[i] = result;
            batch->done_.store(i + 1, std::memory_order_release);
            batch->done_.notify_one();
        }
        (void)fs_.closeFile(batch->fd_);
        std::lock_guard guard(mutex_);
        current_.reset();
        --openBatches_;
    }
}

int AttributePrefetcher::Batch::get(std::size_t i, struct stat& st) {
    std::size_t done = done_.load(std::memory_order_acquire);
    // The other thread is usually ahead or about to be: spin briefly before sleeping on it.
    for (int spin = 0; done <= i && spin < 256; ++spin) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        done = done_.load(std::memory_order_acquire);
    }
    while (done <= i) {
        done_.wait(done, std::memory_order_acquire);
        done = done_.load(std::memory_order_acquire);
    }
    if (results_[i] == 0) st = attributes_[i];
    return results_[i];
}

}  // namespace vek
