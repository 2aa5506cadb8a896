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
    Mutex mutex;
    std::vector<std::unique_ptr<Batch>> batches VEK_GUARDED_BY(mutex);  // never more than kSpareBatches, room made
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
    {
        Lock lock(spare_->mutex);
        spare_->batches.reserve(kSpareBatches);
    }
    threads_.reserve(readers);
    for (std::size_t i = 0; i < std::max<std::size_t>(readers, 1); ++i)
        threads_.emplace_back([this, i] { work(i < alwaysReading_); });
}

FolderReadAhead::~FolderReadAhead() {
    {
        Lock lock(mutex_);
        stopping_ = true;
        // A run that ends early (cancelled) need not wait for the rest of a large folder.
        for (auto& batch : batches_) batch->abandon();
    }
    work_.notify_all();
    join_.notify_all();
    for (auto& thread : threads_) thread.join();
    // No reader is left to take the lock; taken all the same, so that the batches' state is only ever
    // reached under it.
    Lock lock(mutex_);
    for (auto& batch : batches_) {
        Batch::Shared& shared = batch->shared_.with(mutex_);
        (void)shared.source.close();
        (void)shared.copy.close();
    }
}

std::shared_ptr<FolderReadAhead::Batch> FolderReadAhead::newBatch() {
    std::unique_ptr<Batch> batch;
    {
        Lock lock(spare_->mutex);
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
            Lock lock(spare->mutex);
            if (spare->batches.size() < kSpareBatches) {
                spare->batches.emplace_back(done);
                return;
            }
        }
        delete done;
    });
}

void FolderReadAhead::Batch::recycle() {
    // The last holder of the batch has let it go: no other thread reaches it.
    shared_.alone().clear();
    folder_.clear();
    abandoned_.store(false, std::memory_order_relaxed);
    untaken_.store(0, std::memory_order_relaxed);
    walk_ = {};
}

bool FolderReadAhead::fill(Batch& batch, std::string_view folderPath, bool evenIfNothingToRead) {
    Batch::Folder& folder = batch.folder_;
    std::vector<Subfolder>& subfolders = batch.shared_.alone().subfolders;  // not shared yet
    const DirectoryListing& listing = folder.listing;
    const std::size_t count = listing.size();
    folder.slotOf.assign(count, Batch::kNoSlot);
    std::uint32_t slots = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char type = listing.type(i);
        if ((type == DT_REG || type == DT_UNKNOWN) && reads_ == Reads::attributes)
            folder.slotOf[i] = slots++;
        else if (type == DT_DIR && filter_ && enters_(folderPath, listing.name(i)))
            subfolders.emplace_back().index = static_cast<std::uint32_t>(i);
    }
    folder.facts.subfolders = subfolders.size();
    // Folders only, none to list ahead: the walk reads each as it enters it anyway.
    if (slots == 0 && subfolders.empty() && !evenIfNothingToRead) return false;
    folder.path = folderPath;
    folder.slots.resize(slots);
    if (slots == 0) {
        // Nothing to read: the walk reads every entry itself, and a folder of folders costs no more.
        folder.slotOf.clear();
        return true;
    }
    if (count > folder.statesSize) {
        folder.states = std::make_unique<std::atomic<int>[]>(count);
        folder.statesSize = count;
    }
    for (std::size_t i = 0; i < count; ++i)
        folder.states[i].store(folder.slotOf[i] == Batch::kNoSlot ? Batch::walks : Batch::unclaimed,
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
        Lock lock(mutex_);
        // Folders the walk has left while no reader was in them are done with too.
        closeDoneLocked();
        if (batches_.size() + opening_ >= kMaxOpenBatches) return nullptr;
        ++opening_;
    }
    Fd ownSource(fs_, fs_.openDirectory(sourceFd, ".", true));
    std::shared_ptr<Batch> batch;
    if (ownSource.valid()) {
        batch = newBatch();
        batch->folder_.listing = listing;
        if (fill(*batch, folderPath, false)) {
            Batch::Shared& shared = batch->shared_.alone();  // not shared yet
            shared.source = std::move(ownSource);
            // Without the copy's folder the batch still reads the entries themselves.
            if (copyFd >= 0) shared.copy = Fd(fs_, fs_.openDirectory(copyFd, ".", true));
        } else {
            batch.reset();
        }
    }
    {
        Lock lock(mutex_);
        --opening_;
        if (!batch) return nullptr;
        batches_.push_back(batch);
        listAheadInLocked(batch, 0);
    }
    work_.notify_one();
    return batch;
}

void FolderReadAhead::listAheadInLocked(const std::shared_ptr<Batch>& batch, std::size_t from) {
    Batch::Shared& b = batch->shared_.with(mutex_);
    if (b.subfolders.empty()) return;
    std::erase(listingAhead_, batch);
    b.progress.listsAhead = true;
    listingAhead_.push_back(batch);
    if (listingAhead_.size() > kFoldersListingAhead) {
        listingAhead_.front()->shared_.with(mutex_).progress.listsAhead = false;
        listingAhead_.pop_front();
    }
    Batch::Progress& progress = b.progress;
    progress.unwanted = std::max(progress.unwanted, from);
    std::size_t ahead = 0;
    for (std::size_t k = from; k < b.subfolders.size() && ahead < kFoldersListedAhead; ++k) {
        Subfolder& sub = b.subfolders[k];
        if (sub.state == Subfolder::State::passed) continue;
        if (sub.state == Subfolder::State::waiting) {
            sub.state = Subfolder::State::wanted;
            ++progress.wanted;
        }
        ++ahead;
        progress.unwanted = std::max(progress.unwanted, k + 1);
    }
}

bool FolderReadAhead::mayListMoreLocked(Batch& batch) {
    const Batch::Shared& b = batch.shared_.with(mutex_);
    return b.progress.listsAhead && b.source.valid() && !batch.abandoned_.load(std::memory_order_relaxed) &&
           (b.progress.unwanted < b.subfolders.size() || b.progress.wanted > 0);
}

std::shared_ptr<FolderReadAhead::Batch> FolderReadAhead::nextListingLocked() {
    std::erase_if(listingAhead_, [this](const std::shared_ptr<Batch>& batch) VEK_REQUIRES(mutex_) {
        if (mayListMoreLocked(*batch)) return false;
        batch->shared_.with(mutex_).progress.listsAhead = false;
        return true;
    });
    // Each listing takes a place among the batches: one is always left for a folder the walk starts.
    if (batches_.size() + opening_ + 2 > kMaxOpenBatches) return nullptr;
    // The newest first: the walk enters its subfolders before those of the folders above it.
    for (auto it = listingAhead_.rbegin(); it != listingAhead_.rend(); ++it)
        if ((*it)->shared_.with(mutex_).progress.wanted > 0) return *it;
    return nullptr;
}

void FolderReadAhead::listOneLocked(const std::shared_ptr<Batch>& parent) {
    std::size_t k = 0;
    std::size_t index = 0;
    int sourceFd = -1;
    int copyFd = -1;
    {
        Batch::Shared& shared = parent->shared_.with(mutex_);
        k = shared.progress.passed;
        while (shared.subfolders[k].state != Subfolder::State::wanted) ++k;
        shared.subfolders[k].state = Subfolder::State::listing;
        --shared.progress.wanted;
        ++shared.readers;  // its descriptors stay open meanwhile
        index = shared.subfolders[k].index;
        sourceFd = shared.source.get();
        copyFd = shared.copy.get();
    }
    ++opening_;
    mutex_.unlock();
    std::shared_ptr<Batch> listed = listAhead(*parent, index, sourceFd, copyFd);
    mutex_.lock();
    --opening_;
    Batch::Shared& shared = parent->shared_.with(mutex_);
    --shared.readers;
    Subfolder& sub = shared.subfolders[k];
    if (listed && sub.state == Subfolder::State::listing && !stopping_ &&
        !parent->abandoned_.load(std::memory_order_relaxed)) {
        sub.state = Subfolder::State::listed;
        shared.listed.emplace_back(k, listed);
        batches_.push_back(std::move(listed));
        work_.notify_one();
    } else {
        // The walk has gone past it meanwhile, or will list it itself.
        if (sub.state == Subfolder::State::listing) sub.state = Subfolder::State::passed;
        if (listed) {
            // Never shared: no other thread has seen it.
            Batch::Shared& own = listed->shared_.alone();
            (void)own.source.close();
            (void)own.copy.close();
        }
    }
    closeDoneLocked();
}

std::shared_ptr<FolderReadAhead::Batch> FolderReadAhead::listAhead(const Batch& parent, std::size_t index, int sourceFd,
                                                                   int copyFd) {
    // The parent's folder part is never written while the batch is shared: read without the lock.
    const Batch::Folder& from = parent.folder_;
    const char* name = from.listing.cName(index);
    // Opened as the walk opens it, never through a link; told apart by what it is, not by its name.
    Fd source(fs_, fs_.openDirectory(sourceFd, name, false));
    struct stat st;
    if (!source.valid() || fs_.stat(source.get(), "", st) != 0) return nullptr;
    auto batch = newBatch();
    Batch::Folder& folder = batch->folder_;
    DirectoryListing& listing = folder.listing;
    if (fs_.listEntries(source.get(), listing) != 0) return nullptr;
    listing.sort();
    std::string path = from.path;
    if (!path.empty()) path += '/';
    path += from.listing.name(index);
    folder.facts.leftOut = filter_(source.get(), path, listing);
    folder.facts.source = {st.st_dev, st.st_ino};
    Batch::Shared& shared = batch->shared_.alone();  // not shared yet
    if (copyFd >= 0) {
        Fd copy(fs_, fs_.openDirectory(copyFd, name, false));
        struct stat copySt;
        if (copy.valid() && fs_.stat(copy.get(), "", copySt) == 0) {
            shared.copy = std::move(copy);
            folder.facts.copy = {copySt.st_dev, copySt.st_ino};
            folder.facts.copyRead = true;
        }
    }
    // Even with nothing in it to read ahead, its listing is worth having to the walk.
    (void)fill(*batch, path, true);
    shared.source = std::move(source);
    return batch;
}

void FolderReadAhead::passLocked(Batch& parent, std::size_t k) {
    Batch::Shared& shared = parent.shared_.with(mutex_);
    Subfolder& sub = shared.subfolders[k];
    if (sub.state == Subfolder::State::wanted) --shared.progress.wanted;
    if (sub.state == Subfolder::State::listed)
        if (auto listed = shared.takeListed(k)) listed->abandon();
    sub.state = Subfolder::State::passed;
}

std::shared_ptr<FolderReadAhead::Batch> FolderReadAhead::take(ReadAheadFolder& parentFolder, std::size_t index,
                                                              int sourceFd, int copyFd, DirectoryListing& listing) {
    // The walk holds no folder read ahead but this read-ahead's own.
    Batch& parent = static_cast<Batch&>(parentFolder);
    std::shared_ptr<Batch> taken;
    {
        Lock lock(mutex_);
        Batch::Shared& shared = parent.shared_.with(mutex_);
        auto& subs = shared.subfolders;
        if (subs.empty()) return nullptr;
        auto at = std::lower_bound(subs.begin(), subs.end(), index,
                                   [](const Subfolder& sub, std::size_t i) { return sub.index < i; });
        // Those before it the walk passed over (left out, or no longer folders).
        std::size_t next = static_cast<std::size_t>(at - subs.begin());
        for (std::size_t k = shared.progress.passed; k < next; ++k) passLocked(parent, k);
        if (at != subs.end() && at->index == index) {
            if (at->state == Subfolder::State::listed) taken = shared.takeListed(next);
            passLocked(parent, next);
            ++next;
        }
        shared.progress.passed = std::max(shared.progress.passed, next);
        // Its next subfolders come once the walk is out of this one: listed now, behind this one's.
        if (shared.source.valid()) listAheadInLocked(parent.shared_from_this(), next);
    }
    if (!taken) {
        work_.notify_one();
        return nullptr;
    }
    // A folder that took the listed one's place (moved there since), or a copy folder other than the
    // one the copies were read in, would make the answers another folder's.
    const Batch::Facts& facts = taken->folder_.facts;
    struct stat st;
    bool same = fs_.stat(sourceFd, "", st) == 0 && Batch::Identity{st.st_dev, st.st_ino} == facts.source;
    if (same && copyFd >= 0)
        same = facts.copyRead && fs_.stat(copyFd, "", st) == 0 && Batch::Identity{st.st_dev, st.st_ino} == facts.copy;
    else if (same)
        same = !facts.copyRead;
    if (!same) {
        taken->abandon();
        return nullptr;
    }
    listing = taken->folder_.listing;
    if (facts.subfolders > 0) listSubfoldersAhead(*taken, sourceFd, copyFd);
    return taken;
}

void FolderReadAhead::listSubfoldersAhead(Batch& batch, int sourceFd, int copyFd) {
    {
        Lock lock(mutex_);
        if (!batch.shared_.with(mutex_).source.valid()) {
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
        Lock lock(mutex_);
        --opening_;
        if (!source.valid()) return;
        Batch::Shared& shared = batch.shared_.with(mutex_);
        shared.source = std::move(source);
        shared.copy = std::move(copy);
        batches_.push_back(batch.shared_from_this());
        listAheadInLocked(batch.shared_from_this(), 0);
    }
    work_.notify_one();
}

void FolderReadAhead::closeDoneLocked() {
    std::erase_if(batches_, [this](const std::shared_ptr<Batch>& batch) VEK_REQUIRES(mutex_) {
        Batch::Shared& shared = batch->shared_.with(mutex_);
        if (shared.readers > 0 || !batch->exhausted() || mayListMoreLocked(*batch)) return false;
        (void)shared.source.close();
        (void)shared.copy.close();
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
    Lock lock(mutex_);
    bool joined = alwaysReads;
    std::uint64_t answered = 0;  // slow reads this reader has seen before it last stepped back
    for (;;) {
        if (!joined) {
            while (!stopping_ && slowReads_ == answered) join_.wait(lock);
            joined = true;
        }
        std::shared_ptr<Batch> batch, lister;
        while (!stopping_ && !(lister = nextListingLocked()) && !(batch = nextBatchLocked())) work_.wait(lock);
        if (stopping_) return;
        if (lister) {
            listOneLocked(lister);
            continue;
        }
        Batch::Shared& shared = batch->shared_.with(mutex_);
        ++shared.readers;  // its descriptors stay open meanwhile
        const int sourceFd = shared.source.get();
        const int copyFd = shared.copy.get();
        // Another reader waiting for work shares this batch, or takes the next: whoever is joined.
        work_.notify_one();
        lock.unlock();
        const bool stepBack = read(*batch, sourceFd, copyFd, !alwaysReads);
        lock.lock();
        --batch->shared_.with(mutex_).readers;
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

bool FolderReadAhead::read(Batch& batch, int sourceFd, int copyFd, bool joined) {
    using Clock = std::chrono::steady_clock;
    int quick = 0;
    long waits = waitsOfThisThread();
    auto last = Clock::now();
    while (!batch.abandoned_.load(std::memory_order_relaxed)) {
        const std::ptrdiff_t i = batch.untaken_.fetch_sub(1, std::memory_order_relaxed) - 1;
        if (i < 0) break;
        if (!batch.readAhead(fs_, static_cast<std::size_t>(i), sourceFd, copyFd)) continue;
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
                Lock lock(mutex_);
                ++slowReads_;
            }
            join_.notify_all();
        } else if (joined && ++quick >= kQuickReadsToStepBack) {
            return true;
        }
    }
    return false;
}

bool FolderReadAhead::Batch::readAhead(FileSystem& fs, std::size_t i, int sourceFd, int copyFd) {
    Folder& folder = folder_;
    int expected = unclaimed;
    if (!folder.states[i].compare_exchange_strong(expected, reading, std::memory_order_acquire)) return false;
    Slot& slot = folder.slots[folder.slotOf[i]];
    // Any failure but a missing entry is the walk's to meet for itself, and to report in its words.
    auto kept = [](int result) { return result == 0 || result == -ENOENT ? Answer::of(result) : Answer::notRead(); };
    slot.sourceAnswer = kept(fs.stat(sourceFd, folder.listing.cName(i), slot.source));
    slot.copyAnswer = Answer::notRead();
    if (copyFd >= 0 && slot.sourceAnswer.read() && slot.sourceAnswer.result == 0 && S_ISREG(slot.source.st_mode)) {
        struct stat copy;
        const int result = fs.stat(copyFd, folder.listing.cName(i), copy);
        if (result == 0) slot.copy = {copy.st_size, copy.st_mtim, copy.st_mode};
        slot.copyAnswer = kept(result);
    }
    folder.states[i].store(read, std::memory_order_release);
    return true;
}

FolderReadAhead::Answer FolderReadAhead::Batch::source(std::size_t i, struct stat& st) {
    const Folder& folder = folder_;
    if (folder.slots.empty()) {
        walk_.ownRead = i;
        return Answer::notRead();
    }
    int state = unclaimed;
    if (folder.states[i].compare_exchange_strong(state, walks, std::memory_order_acquire)) {
        walk_.ownRead = i;
        return Answer::notRead();
    }
    // Being read on the other thread, which takes about as long as reading it here: wait that long,
    // but never sleep on it.
    for (int spin = 0; state == reading && spin < 64; ++spin) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        state = folder.states[i].load(std::memory_order_acquire);
    }
    if (state != read) {
        walk_.ownRead = i;
        return Answer::notRead();
    }
    const Slot& slot = folder.slots[folder.slotOf[i]];
    if (slot.sourceAnswer.read() && slot.sourceAnswer.result == 0) st = slot.source;
    return slot.sourceAnswer;
}

FolderReadAhead::Answer FolderReadAhead::Batch::copy(std::size_t i, CopyAttributes& attributes) const {
    const Folder& folder = folder_;
    if (folder.slots.empty() || walk_.ownRead == i || folder.states[i].load(std::memory_order_acquire) != read)
        return Answer::notRead();
    const Slot& slot = folder.slots[folder.slotOf[i]];
    if (slot.copyAnswer.read() && slot.copyAnswer.result == 0) attributes = slot.copy;
    return slot.copyAnswer;
}

}  // namespace vek
