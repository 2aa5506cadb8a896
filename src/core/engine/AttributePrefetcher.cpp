// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/engine/AttributePrefetcher.h"

#include <dirent.h>

#include <cerrno>

#include "core/engine/UsableCpus.h"

namespace vek {

bool AttributePrefetcher::worthwhile() {
    const int cpus = usableCpus();
    return cpus == 0 || cpus > 1;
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
        (void)batch->source_.close();
        (void)batch->copy_.close();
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
    Fd ownSource(fs_, fs_.openDirectory(sourceFd, ".", true));
    if (!ownSource.valid()) {
        std::lock_guard guard(mutex_);
        --openBatches_;
        return nullptr;
    }
    auto batch = std::make_shared<Batch>();
    batch->source_ = std::move(ownSource);
    // Without the copy's folder the batch still reads the entries themselves.
    if (copyFd >= 0)
        if (Fd ownCopy(fs_, fs_.openDirectory(copyFd, ".", true)); ownCopy.valid()) batch->copy_ = std::move(ownCopy);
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
        (void)batch->source_.close();
        (void)batch->copy_.close();
        std::lock_guard guard(mutex_);
        current_.reset();
        --openBatches_;
    }
}

void AttributePrefetcher::Batch::readAhead(FileSystem& fs, std::size_t i) {
    int expected = unclaimed;
    if (!states_[i].compare_exchange_strong(expected, reading, std::memory_order_acquire)) return;
    Slot& slot = slots_[slotOf_[i]];
    // Any failure but a missing entry is the walk's to meet for itself, and to report in its words.
    auto kept = [](int result) { return result == 0 || result == -ENOENT ? Answer::of(result) : Answer::notRead(); };
    slot.sourceAnswer = kept(fs.stat(source_.get(), listing_.cName(i), slot.source));
    slot.copyAnswer = Answer::notRead();
    if (copy_.valid() && slot.sourceAnswer.read() && slot.sourceAnswer.result == 0 && S_ISREG(slot.source.st_mode)) {
        struct stat copy;
        const int result = fs.stat(copy_.get(), listing_.cName(i), copy);
        if (result == 0) slot.copy = {copy.st_size, copy.st_mtim};
        slot.copyAnswer = kept(result);
    }
    states_[i].store(read, std::memory_order_release);
}

AttributePrefetcher::Answer AttributePrefetcher::Batch::source(std::size_t i, struct stat& st) {
    int state = unclaimed;
    if (states_[i].compare_exchange_strong(state, walks, std::memory_order_acquire)) {
        ownRead_ = i;
        return Answer::notRead();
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
        return Answer::notRead();
    }
    const Slot& slot = slots_[slotOf_[i]];
    if (slot.sourceAnswer.read() && slot.sourceAnswer.result == 0) st = slot.source;
    return slot.sourceAnswer;
}

AttributePrefetcher::Answer AttributePrefetcher::Batch::copy(std::size_t i, CopyAttributes& attributes) const {
    if (ownRead_ == i || states_[i].load(std::memory_order_acquire) != read) return Answer::notRead();
    const Slot& slot = slots_[slotOf_[i]];
    if (slot.copyAnswer.read() && slot.copyAnswer.result == 0) attributes = slot.copy;
    return slot.copyAnswer;
}

}  // namespace vek
