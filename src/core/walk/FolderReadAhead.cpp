// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/walk/FolderReadAhead.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "core/base/UsableCpus.h"

namespace vek {

struct FolderReadAhead::Spare {
    std::mutex mutex;
    std::vector<std::unique_ptr<Batch>> batches;  // never more than kSpareBatches, room made for them
};

bool FolderReadAhead::worthwhile() {
    const int cpus = usableCpus();
    return cpus == 0 || cpus > 1;
}

std::size_t FolderReadAhead::alwaysReading(int cpus) {
    return std::clamp<std::size_t>(cpus > 0 ? static_cast<std::size_t>(cpus) / 2 : 1, 1, kReaders);
}

FolderReadAhead::FolderReadAhead(FileSystem& fs, std::size_t readers, std::size_t alwaysReading, Reads reads)
    : fs_(fs),
      alwaysReading_(std::max<std::size_t>(alwaysReading, 1)),
      reads_(reads),
      spare_(std::make_shared<Spare>()) {
    spare_->batches.reserve(kSpareBatches);
    threads_.reserve(readers);
    for (std::size_t i = 0; i < std::max<std::size_t>(readers, 1); ++i)
        threads_.emplace_back([this, i] { work(i < alwaysReading_); });
}

FolderReadAhead::~FolderReadAhead() {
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

std::shared_ptr<FolderReadAhead::Batch> FolderReadAhead::newBatch() {
    std::unique_ptr<Batch> batch;
    {
        std::lock_guard guard(spare_->mutex);
        if (!spare_->batches.empty()) {
            batch = std::move(spare_->batches.back());
            spare_->batches.pop_back();
        }
    }
    if (!batch) batch = std::make_unique<Batch>();
    // The spares only while the read-ahead lasts: a kept batch still refers to this deleter (through its
    // weak pointer to itself), which holding on to the spares would keep from ever going.
    return std::shared_ptr<Batch>(batch.release(), [weakSpare = std::weak_ptr<Spare>(spare_)](Batch* done) {
        done->recycle();
        if (auto spare = weakSpare.lock()) {
            std::lock_guard guard(spare->mutex);
            if (spare->batches.size() < kSpareBatches) {
                spare->batches.emplace_back(done);
                return;
            }
        }
        delete done;
    });
}

void FolderReadAhead::Batch::recycle() {
    (void)source_.close();
    (void)copy_.close();
    listing_.clear();
    slotOf_.clear();
    slots_.clear();
    subfolders_.clear();
    listed_.clear();
    abandoned_.store(false, std::memory_order_relaxed);
    untaken_.store(0, std::memory_order_relaxed);
    readers_ = 0;
    ownRead_ = static_cast<std::size_t>(-1);
    sourceIdentity_ = {};
    copyIdentity_ = {};
    copyRead_ = false;
    path_.clear();
    leftOut_ = 0;
    passed_ = unwanted_ = wanted_ = 0;
    listsAhead_ = false;
}

bool FolderReadAhead::fill(Batch& batch, std::string_view folderPath, bool evenIfNothingToRead) {
    const DirectoryListing& listing = batch.listing_;
    const std::size_t count = listing.size();
    batch.slotOf_.assign(count, Batch::kNoSlot);
    std::uint32_t slots = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char type = listing.type(i);
        if ((type == DT_REG || type == DT_UNKNOWN) && reads_ == Reads::attributes)
            batch.slotOf_[i] = slots++;
        else if (type == DT_DIR && filter_ && enters_(folderPath, listing.name(i)))
            batch.subfolders_.emplace_back().index = static_cast<std::uint32_t>(i);
    }
    // Folders only, none to list ahead: the walk reads each as it enters it anyway.
    if (slots == 0 && batch.subfolders_.empty() && !evenIfNothingToRead) return false;
    batch.path_ = folderPath;
    batch.slots_.resize(slots);
    if (slots == 0) {
        // Nothing to read: the walk reads every entry itself, and a folder of folders costs no more.
        batch.slotOf_.clear();
        return true;
    }
    if (count > batch.statesSize_) {
        batch.states_ = std::make_unique<std::atomic<int>[]>(count);
        batch.statesSize_ = count;
    }
    for (std::size_t i = 0; i < count; ++i)
        batch.states_[i].store(batch.slotOf_[i] == Batch::kNoSlot ? Batch::walks : Batch::unclaimed,
                               std::memory_order_relaxed);
    batch.untaken_.store(static_cast<std::ptrdiff_t>(slots == 0 ? 0 : count), std::memory_order_relaxed);
    return true;
}

std::shared_ptr<FolderReadAhead::Batch> FolderReadAhead::start(int sourceFd, int copyFd,
                                                               const DirectoryListing& listing,
                                                               std::string_view folderPath) {
    bool worth = false;
    for (std::size_t i = 0; i < listing.size() && !worth; ++i) {
        const unsigned char type = listing.type(i);
        worth = ((type == DT_REG || type == DT_UNKNOWN) && reads_ == Reads::attributes) || (type == DT_DIR && filter_);
    }
    if (!worth) return nullptr;
    {
        std::lock_guard guard(mutex_);
        // Folders the walk has left while no reader was in them are done with too.
        closeDoneLocked();
        if (batches_.size() + opening_ >= kMaxOpenBatches) return nullptr;
        ++opening_;
    }
    Fd ownSource(fs_, fs_.openDirectory(sourceFd, ".", true));
    std::shared_ptr<Batch> batch;
    if (ownSource.valid()) {
        batch = newBatch();
        batch->listing_ = listing;
        if (fill(*batch, folderPath, false)) {
            batch->source_ = std::move(ownSource);
            // Without the copy's folder the batch still reads the entries themselves.
            if (copyFd >= 0) batch->copy_ = Fd(fs_, fs_.openDirectory(copyFd, ".", true));
        } else {
            batch.reset();
        }
    }
    {
        std::lock_guard guard(mutex_);
        --opening_;
        if (!batch) return nullptr;
        batches_.push_back(batch);
        listAheadInLocked(batch, 0);
    }
    work_.notify_one();
    return batch;
}

void FolderReadAhead::listAheadInLocked(const std::shared_ptr<Batch>& batch, std::size_t from) {
    if (batch->subfolders_.empty()) return;
    std::erase(listingAhead_, batch);
    batch->listsAhead_ = true;
    listingAhead_.push_back(batch);
    if (listingAhead_.size() > kFoldersListingAhead) {
        listingAhead_.front()->listsAhead_ = false;
        listingAhead_.pop_front();
    }
    Batch& b = *batch;
    b.unwanted_ = std::max(b.unwanted_, from);
    std::size_t ahead = 0;
    for (std::size_t k = from; k < b.subfolders_.size() && ahead < kFoldersListedAhead; ++k) {
        Subfolder& sub = b.subfolders_[k];
        if (sub.state == Subfolder::State::passed) continue;
        if (sub.state == Subfolder::State::waiting) {
            sub.state = Subfolder::State::wanted;
            ++b.wanted_;
        }
        ++ahead;
        b.unwanted_ = std::max(b.unwanted_, k + 1);
    }
}

std::shared_ptr<FolderReadAhead::Batch> FolderReadAhead::nextListingLocked() {
    std::erase_if(listingAhead_, [](const std::shared_ptr<Batch>& batch) {
        if (batch->mayListMore()) return false;
        batch->listsAhead_ = false;
        return true;
    });
    // Each listing takes a place among the batches: one is always left for a folder the walk starts.
    if (batches_.size() + opening_ + 2 > kMaxOpenBatches) return nullptr;
    // The newest first: the walk enters its subfolders before those of the folders above it.
    for (auto it = listingAhead_.rbegin(); it != listingAhead_.rend(); ++it)
        if ((*it)->wanted_ > 0) return *it;
    return nullptr;
}

void FolderReadAhead::listOne(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Batch>& parent) {
    std::size_t k = parent->passed_;
    while (parent->subfolders_[k].state != Subfolder::State::wanted) ++k;
    parent->subfolders_[k].state = Subfolder::State::listing;
    --parent->wanted_;
    ++parent->readers_;  // its descriptors stay open meanwhile
    ++opening_;
    lock.unlock();
    std::shared_ptr<Batch> listed = listAhead(*parent, k);
    lock.lock();
    --opening_;
    --parent->readers_;
    Subfolder& sub = parent->subfolders_[k];
    if (listed && sub.state == Subfolder::State::listing && !stopping_ &&
        !parent->abandoned_.load(std::memory_order_relaxed)) {
        sub.state = Subfolder::State::listed;
        parent->listed_.emplace_back(k, listed);
        batches_.push_back(std::move(listed));
        work_.notify_one();
    } else {
        // The walk has gone past it meanwhile, or will list it itself.
        if (sub.state == Subfolder::State::listing) sub.state = Subfolder::State::passed;
        if (listed) {
            (void)listed->source_.close();
            (void)listed->copy_.close();
        }
    }
    closeDoneLocked();
}

std::shared_ptr<FolderReadAhead::Batch> FolderReadAhead::listAhead(Batch& parent, std::size_t k) {
    const std::size_t index = parent.subfolders_[k].index;  // set before the batch was shared, never changed
    const char* name = parent.listing_.cName(index);
    // Opened as the walk opens it, never through a link; told apart by what it is, not by its name.
    Fd source(fs_, fs_.openDirectory(parent.source_.get(), name, false));
    struct stat st;
    if (!source.valid() || fs_.stat(source.get(), "", st) != 0) return nullptr;
    auto batch = newBatch();
    DirectoryListing& listing = batch->listing_;
    if (fs_.listEntries(source.get(), listing) != 0) return nullptr;
    listing.sort();
    std::string path = parent.path_;
    if (!path.empty()) path += '/';
    path += parent.listing_.name(index);
    batch->leftOut_ = filter_(source.get(), path, listing);
    batch->sourceIdentity_ = {st.st_dev, st.st_ino};
    if (parent.copy_.valid()) {
        Fd copy(fs_, fs_.openDirectory(parent.copy_.get(), name, false));
        struct stat copySt;
        if (copy.valid() && fs_.stat(copy.get(), "", copySt) == 0) {
            batch->copy_ = std::move(copy);
            batch->copyIdentity_ = {copySt.st_dev, copySt.st_ino};
            batch->copyRead_ = true;
        }
    }
    // Even with nothing in it to read ahead, its listing is worth having to the walk.
    (void)fill(*batch, path, true);
    batch->source_ = std::move(source);
    return batch;
}

void FolderReadAhead::passLocked(Batch& parent, std::size_t k) {
    Subfolder& sub = parent.subfolders_[k];
    if (sub.state == Subfolder::State::wanted) --parent.wanted_;
    if (sub.state == Subfolder::State::listed)
        if (auto listed = parent.takeListed(k)) listed->abandon();
    sub.state = Subfolder::State::passed;
}

std::shared_ptr<FolderReadAhead::Batch> FolderReadAhead::take(ReadAheadFolder& parentFolder, std::size_t index,
                                                              int sourceFd, int copyFd, DirectoryListing& listing) {
    // The walk holds no folder read ahead but this read-ahead's own.
    Batch& parent = static_cast<Batch&>(parentFolder);
    std::shared_ptr<Batch> taken;
    {
        std::lock_guard guard(mutex_);
        auto& subs = parent.subfolders_;
        if (subs.empty()) return nullptr;
        auto at = std::lower_bound(subs.begin(), subs.end(), index,
                                   [](const Subfolder& sub, std::size_t i) { return sub.index < i; });
        // Those before it the walk passed over (left out, or no longer folders).
        std::size_t next = static_cast<std::size_t>(at - subs.begin());
        for (std::size_t k = parent.passed_; k < next; ++k) passLocked(parent, k);
        if (at != subs.end() && at->index == index) {
            if (at->state == Subfolder::State::listed) taken = parent.takeListed(next);
            passLocked(parent, next);
            ++next;
        }
        parent.passed_ = std::max(parent.passed_, next);
        // Its next subfolders come once the walk is out of this one: listed now, behind this one's.
        if (parent.source_.valid()) listAheadInLocked(parent.shared_from_this(), next);
    }
    if (!taken) {
        work_.notify_one();
        return nullptr;
    }
    // A folder that took the listed one's place (moved there since), or a copy folder other than the
    // one the copies were read in, would make the answers another folder's.
    struct stat st;
    bool same = fs_.stat(sourceFd, "", st) == 0 && Batch::Identity{st.st_dev, st.st_ino} == taken->sourceIdentity_;
    if (same && copyFd >= 0)
        same = taken->copyRead_ && fs_.stat(copyFd, "", st) == 0 &&
               Batch::Identity{st.st_dev, st.st_ino} == taken->copyIdentity_;
    else if (same)
        same = !taken->copyRead_;
    if (!same) {
        taken->abandon();
        return nullptr;
    }
    listing = taken->listing_;
    if (!taken->subfolders_.empty()) listSubfoldersAhead(*taken, sourceFd, copyFd);
    return taken;
}

void FolderReadAhead::listSubfoldersAhead(Batch& batch, int sourceFd, int copyFd) {
    {
        std::lock_guard guard(mutex_);
        if (!batch.source_.valid()) {
            if (batches_.size() + opening_ >= kMaxOpenBatches) return;
            ++opening_;
        } else {
            listAheadInLocked(batch.shared_from_this(), 0);
            work_.notify_one();
            return;
        }
    }
    // Its reading done before the walk came, the batch has closed its descriptors: its subfolders are
    // listed through descriptors of its own again, of the very folders the walk has open.
    Fd source(fs_, fs_.openDirectory(sourceFd, ".", true));
    Fd copy(fs_, source.valid() && copyFd >= 0 ? fs_.openDirectory(copyFd, ".", true) : -EBADF);
    {
        std::lock_guard guard(mutex_);
        --opening_;
        if (!source.valid()) return;
        batch.source_ = std::move(source);
        batch.copy_ = std::move(copy);
        batches_.push_back(batch.shared_from_this());
        listAheadInLocked(batch.shared_from_this(), 0);
    }
    work_.notify_one();
}

void FolderReadAhead::closeDoneLocked() {
    std::erase_if(batches_, [](const std::shared_ptr<Batch>& batch) {
        if (batch->readers_ > 0 || !batch->exhausted() || batch->mayListMore()) return false;
        (void)batch->source_.close();
        (void)batch->copy_.close();
        return true;
    });
}

std::shared_ptr<FolderReadAhead::Batch> FolderReadAhead::nextBatchLocked() {
    closeDoneLocked();
    for (auto& batch : batches_)
        if (!batch->exhausted()) return batch;
    return nullptr;
}

void FolderReadAhead::work(bool alwaysReads) {
    std::unique_lock lock(mutex_);
    bool joined = alwaysReads;
    std::uint64_t answered = 0;  // slow reads this reader has seen before it last stepped back
    for (;;) {
        if (!joined) {
            join_.wait(lock, [&] { return stopping_ || slowReads_ != answered; });
            joined = true;
        }
        std::shared_ptr<Batch> batch, lister;
        work_.wait(lock, [&] { return stopping_ || (lister = nextListingLocked()) || (batch = nextBatchLocked()); });
        if (stopping_) return;
        if (lister) {
            listOne(lock, lister);
            continue;
        }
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

bool FolderReadAhead::read(Batch& batch, bool joined) {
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

bool FolderReadAhead::Batch::readAhead(FileSystem& fs, std::size_t i) {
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
        if (result == 0) slot.copy = {copy.st_size, copy.st_mtim, copy.st_mode};
        slot.copyAnswer = kept(result);
    }
    states_[i].store(read, std::memory_order_release);
    return true;
}

FolderReadAhead::Answer FolderReadAhead::Batch::source(std::size_t i, struct stat& st) {
    if (slots_.empty()) {
        ownRead_ = i;
        return Answer::notRead();
    }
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

FolderReadAhead::Answer FolderReadAhead::Batch::copy(std::size_t i, CopyAttributes& attributes) const {
    if (slots_.empty() || ownRead_ == i || states_[i].load(std::memory_order_acquire) != read) return Answer::notRead();
    const Slot& slot = slots_[slotOf_[i]];
    if (slot.copyAnswer.read() && slot.copyAnswer.result == 0) attributes = slot.copy;
    return slot.copyAnswer;
}

}  // namespace vek
