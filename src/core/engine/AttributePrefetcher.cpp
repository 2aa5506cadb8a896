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
    const std::size_t count = listing.size();
    std::vector<std::uint32_t> slotOf(count, Batch::kNoSlot);
    std::uint32_t slots = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (const unsigned char type = listing.type(i); type == DT_REG || type == DT_UNKNOWN) slotOf[i] = slots++;
    if (slots == 0) return nullptr;  // folders only: the walk reads each as it enters it anyway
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
    batch->slotOf_ = std::move(slotOf);
    batch->slots_.resize(slots);
    batch->states_ = std::make_unique<std::atomic<int>[]>(count);
    for (std::size_t i = 0; i < count; ++i)
        batch->states_[i].store(batch->slotOf_[i] == Batch::kNoSlot ? Batch::walks : Batch::unclaimed,
                                std::memory_order_relaxed);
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
    Slot& slot = slots_[slotOf_[i]];
    slot.sourceResult = fs.stat(sourceFd_, listing_.cName(i), slot.source);
    // Any failure but a missing entry is the walk's to meet for itself, and to report in its words.
    if (slot.sourceResult != 0 && slot.sourceResult != -ENOENT) slot.sourceResult = kNotRead;
    slot.copyResult = kNotRead;
    if (copyFd_ >= 0 && slot.sourceResult == 0 && S_ISREG(slot.source.st_mode)) {
        struct stat copy;
        slot.copyResult = fs.stat(copyFd_, listing_.cName(i), copy);
        if (slot.copyResult == 0) slot.copy = {copy.st_size, copy.st_mtim};
        if (slot.copyResult != 0 && slot.copyResult != -ENOENT) slot.copyResult = kNotRead;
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
    const Slot& slot = slots_[slotOf_[i]];
    if (slot.sourceResult == 0) st = slot.source;
    return slot.sourceResult;
}

int AttributePrefetcher::Batch::copy(std::size_t i, CopyAttributes& attributes) const {
    if (ownRead_ == i || states_[i].load(std::memory_order_acquire) != read) return kNotRead;
    const Slot& slot = slots_[slotOf_[i]];
    if (slot.copyResult == 0) attributes = slot.copy;
    return slot.copyResult;
}

}  // namespace vek
