// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/engine/AttributePrefetcher.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>

#include "core/engine/UsableCpus.h"

namespace vek {

bool AttributePrefetcher::worthwhile() {
    const int cpus = usableCpus();
    return cpus == 0 || cpus > 1;
}

AttributePrefetcher::AttributePrefetcher(FileSystem& fs, std::size_t readers) : fs_(fs) {
    threads_.reserve(readers);
    for (std::size_t i = 0; i < std::max<std::size_t>(readers, 1); ++i)
        threads_.emplace_back([this, i] { work(i == 0); });
}

AttributePrefetcher::~AttributePrefetcher() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
        // A run that ends early (cancelled) need not wait for the rest of a large folder.
        for (auto& batch : batches_) batch->abandon();
    }
    work_.notify_all();
    join_.notify_all();
    for (auto& thread : threads_) thread.join();
    for (auto& batch : batches_) {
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
        // Folders the walk has left while no reader was in them are done with too.
        closeDoneLocked();
        if (batches_.size() + opening_ >= kMaxOpenBatches) return nullptr;
        ++opening_;
    }
    Fd ownSource(fs_, fs_.openDirectory(sourceFd, ".", true));
    if (!ownSource.valid()) {
        std::lock_guard guard(mutex_);
        --opening_;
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
    batch->untaken_.store(static_cast<std::ptrdiff_t>(count), std::memory_order_relaxed);
    {
        std::lock_guard guard(mutex_);
        --opening_;
        batches_.push_back(batch);
    }
    work_.notify_one();
    return batch;
}

void AttributePrefetcher::closeDoneLocked() {
    std::erase_if(batches_, [](const std::shared_ptr<Batch>& batch) {
        if (batch->readers_ > 0 || !batch->exhausted()) return false;
        (void)batch->source_.close();
        (void)batch->copy_.close();
        return true;
    });
}

std::shared_ptr<AttributePrefetcher::Batch> AttributePrefetcher::nextBatchLocked() {
    closeDoneLocked();
    for (auto& batch : batches_)
        if (!batch->exhausted()) return batch;
    return nullptr;
}

void AttributePrefetcher::work(bool alwaysReads) {
    std::unique_lock lock(mutex_);
    bool joined = alwaysReads;
    std::uint64_t answered = 0;  // slow reads this reader has seen before it last stepped back
    for (;;) {
        if (!joined) {
            join_.wait(lock, [&] { return stopping_ || slowReads_ != answered; });
            joined = true;
        }
        std::shared_ptr<Batch> batch;
        work_.wait(lock, [&] { return stopping_ || (batch = nextBatchLocked()); });
        if (stopping_) return;
        ++batch->readers_;
        // Another reader waiting for work shares this batch, or takes the next: whoever is joined.
        work_.notify_one();
        lock.unlock();
        const bool stepBack = read(*batch, !alwaysReads);
        lock.lock();
        --batch->readers_;
        closeDoneLocked();
        if (stepBack) {
            joined = false;
            answered = slowReads_;
        }
    }
}

namespace {

// Times this thread has given up the CPU to wait (for the drive, among others), rather than been
// made to give it up by the scheduler.
long waitsOfThisThread() {
    struct rusage usage {};
    return ::getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nvcsw : 0;
}

}  // namespace

bool AttributePrefetcher::read(Batch& batch, bool joined) {
    using Clock = std::chrono::steady_clock;
    int quick = 0;
    long waits = waitsOfThisThread();
    auto last = Clock::now();
    while (!batch.abandoned_.load(std::memory_order_relaxed)) {
        const std::ptrdiff_t i = batch.untaken_.fetch_sub(1, std::memory_order_relaxed) - 1;
        if (i < 0) break;
        if (!batch.readAhead(fs_, static_cast<std::size_t>(i))) continue;
        const auto now = Clock::now();
        bool slow = now - last >= kSlowRead;
        last = now;
        // A read that took long only because a busy machine gave the thread no time is no reason
        // for more readers: they would only contend for the same cores. Asked of slow reads only,
        // which are rare unless the drive is slow.
        if (slow) {
            const long nowWaits = waitsOfThisThread();
            slow = nowWaits != waits;
            waits = nowWaits;
        }
        if (slow) {
            quick = 0;
            {
                std::lock_guard guard(mutex_);
                ++slowReads_;
            }
            join_.notify_all();
        } else if (joined && ++quick >= kQuickReadsToStepBack) {
            return true;
        }
    }
    return false;
}

bool AttributePrefetcher::Batch::readAhead(FileSystem& fs, std::size_t i) {
    int expected = unclaimed;
    if (!states_[i].compare_exchange_strong(expected, reading, std::memory_order_acquire)) return false;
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
    return true;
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
