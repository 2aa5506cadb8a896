// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/fs/DirectoryListing.h"
#include "core/fs/FileSystem.h"
#include "core/walk/ReadAheadFolder.h"

namespace vek {

// Reads and lists folders ahead of the walk, on threads of its own. It reads the attributes of a
// folder's entries: each entry's own and, for a file, its copy's. The walk still handles every entry
// itself and in its own order; only the reads move earlier. Any thread reads any entry: the walk takes
// an entry no reader has reached, and reads one again itself rather than sleep on a thread the machine
// has not scheduled, so a busy machine never makes the walk slower than reading everything alone.
//
// Some readers read whenever there is a folder to read: one, or more where the process has CPUs to
// spare beside the walk's. The others join only while reads wait for the drive (a cold cache on a
// disk, a network share's round trips), so that the drive has several requests at once to serve, and
// step back once their reads come from the cache again: on a machine with few CPUs, reads that cost
// only CPU would take it from the walk.
//
// Given a way to filter listings, readers also list the next few subfolders of each folder before
// the walk enters them, and read their entries too: the walk then takes that listing instead of
// making its own, once it has checked that it opened the very folder that was listed.
class FolderReadAhead {
public:
    using Answer = ReadAheadFolder::Answer;
    using CopyAttributes = ReadAheadFolder::CopyAttributes;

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
    // Subfolders of a folder listed ahead of the walk at once: enough to keep the readers busy while
    // the walk is in the one before, few enough to leave places among the batches for deeper folders.
    static constexpr std::size_t kFoldersListedAhead = 4;
    // Folders whose subfolders are listed ahead at once; an older one stops, its next subfolders
    // coming only after everything below the newer ones.
    static constexpr std::size_t kFoldersListingAhead = 4;

    // Drops from a listing made ahead of the walk what the walk leaves out, as the walk's own filter
    // would; answers how many entries it dropped. Called on the readers' threads.
    using Filter = std::function<std::size_t(int folderFd, std::string_view folderPath, DirectoryListing& listing)>;
    // Whether the walk enters the subfolder `name` of the folder at `folderPath` when it reaches it:
    // one it passes over is never listed ahead.
    using Enters = std::function<bool(std::string_view folderPath, std::string_view name)>;

    // One folder read ahead.
    class Batch final : public ReadAheadFolder, public std::enable_shared_from_this<Batch> {
    public:
        Answer source(std::size_t i, struct stat& st) override;
        Answer copy(std::size_t i, CopyAttributes& attributes) const override;
        void abandon() override { abandoned_.store(true, std::memory_order_relaxed); }
        // What the filter dropped from a listing made ahead of the walk.
        std::size_t leftOut() const { return leftOut_; }

    private:
        friend class FolderReadAhead;
        enum State : int { unclaimed, reading, read, walks };
        static constexpr std::uint32_t kNoSlot = static_cast<std::uint32_t>(-1);
        // Empties the batch for another folder, its buffers kept.
        void recycle();
        // Reads entry `i` on a reader's thread, unless the walk has claimed it; answers whether it read.
        bool readAhead(FileSystem& fs, std::size_t i);
        bool exhausted() const {
            return abandoned_.load(std::memory_order_relaxed) || untaken_.load(std::memory_order_relaxed) <= 0;
        }
        // Under the read-ahead's mutex: whether subfolders may still be listed through its descriptors.
        bool mayListMore() const {
            return listsAhead_ && source_.valid() && !abandoned_.load(std::memory_order_relaxed) &&
                   (unwanted_ < subfolders_.size() || wanted_ > 0);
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
        std::size_t statesSize_ = 0;
        std::atomic<bool> abandoned_{false};
        // Readers take entries from the last one back, while the walk goes forward: the two meet once,
        // instead of reaching for the same entries all the way through. Entries below this one are
        // not taken by a reader yet.
        std::atomic<std::ptrdiff_t> untaken_{0};
        std::size_t readers_ = 0;                             // reading the batch now; under the read-ahead's mutex
        std::size_t ownRead_ = static_cast<std::size_t>(-1);  // the entry the walk read itself last

        // The folder listed, and its copy's, as opened by the reader that listed it ahead of the walk.
        struct Identity {
            dev_t dev = 0;
            ino_t ino = 0;
            bool operator==(const Identity&) const = default;
        };
        Identity sourceIdentity_;
        Identity copyIdentity_;
        bool copyRead_ = false;  // the copies were read, in the copy folder of copyIdentity_
        std::string path_;       // the folder's own relative path, for the filter of its subfolders' listings
        std::size_t leftOut_ = 0;
        // The subfolders the listing shows, in the walk's order, and how far listing them ahead has
        // gone; all under the read-ahead's mutex.
        struct Subfolder {
            enum class State : std::uint8_t { waiting, wanted, listing, listed, passed };
            std::uint32_t index = 0;  // in the listing
            State state = State::waiting;
        };
        std::vector<Subfolder> subfolders_;  // a folder of folders has one for each: kept small
        // The batches of the subfolders listed and not yet taken, by their place in subfolders_.
        std::vector<std::pair<std::size_t, std::shared_ptr<Batch>>> listed_;
        std::shared_ptr<Batch> takeListed(std::size_t k) {
            for (auto it = listed_.begin(); it != listed_.end(); ++it)
                if (it->first == k) {
                    std::shared_ptr<Batch> batch = std::move(it->second);
                    listed_.erase(it);
                    return batch;
                }
            return nullptr;
        }
        std::size_t passed_ = 0;    // the subfolders before this one the walk has gone past
        std::size_t unwanted_ = 0;  // the first subfolder not wanted yet
        std::size_t wanted_ = 0;    // subfolders wanted and not yet taken by a reader
        bool listsAhead_ = false;   // still among the folders whose subfolders are listed ahead
    };

    // Whether a second thread can help: not when the process may run on one CPU only.
    static bool worthwhile();

    // Readers that read whenever there is something to read, on a machine with `cpus` CPUs (0: not
    // known): half of them, the walk's own left aside, and at least one.
    static std::size_t alwaysReading(int cpus);

    // What is read of the entries of a folder: their attributes (and their copies'), or nothing, for
    // a walk that needs only names and has only its next folders listed ahead.
    enum class Reads { attributes, names };

    // `fs` must allow stat and closeFile from other threads (and, listing ahead, openDirectory,
    // listEntries and what the filter calls). `readers` is at least 1, `alwaysReading` at least 1
    // and at most `readers`.
    explicit FolderReadAhead(FileSystem& fs, std::size_t readers = kReaders, std::size_t alwaysReading = 1,
                             Reads reads = Reads::attributes);
    ~FolderReadAhead();
    FolderReadAhead(const FolderReadAhead&) = delete;
    FolderReadAhead& operator=(const FolderReadAhead&) = delete;

    // Starts reading the entries of `listing`, listed from the folder `sourceFd`, and of their copies
    // in the folder `copyFd` (-1 for none). Neither descriptor is taken: the read-ahead opens its own.
    // Answers none when the folder cannot be opened or too many folders are being read ahead
    // already; the walk then reads the folder's entries itself.
    // `folderPath` is the folder's relative path, for the filter of its subfolders' listings.
    std::shared_ptr<Batch> start(int sourceFd, int copyFd, const DirectoryListing& listing,
                                 std::string_view folderPath = {});

    // From now on, the subfolders of each folder started that the walk `enters` are listed ahead of
    // it, through `filter`. Before the first start only.
    void listFoldersAhead(Filter filter, Enters enters) {
        filter_ = std::move(filter);
        enters_ = std::move(enters);
    }

    // The walk enters entry `index` of the folder of `parent`, opened at `sourceFd`, its copy at
    // `copyFd` (-1 for none). Answers the batch of that folder listed ahead, with its listing (sorted
    // and filtered) in `listing`, when it was listed from this very folder and the copy read in this
    // very copy folder; otherwise none, and the walk lists the folder itself.
    // `parent` is a folder this read-ahead started or took.
    std::shared_ptr<Batch> take(ReadAheadFolder& parent, std::size_t index, int sourceFd, int copyFd,
                                DirectoryListing& listing);

private:
    using Subfolder = Batch::Subfolder;
    // Batches done with, kept for their buffers: folder after folder is read ahead without allocating
    // once they have grown to the largest folder. Allocated anew on each reader's thread, they would
    // spread a run over as many allocator arenas, whose peak grows with the length of the run.
    struct Spare;
    static constexpr std::size_t kSpareBatches = 2 * kMaxOpenBatches;
    // An empty batch, a spare one if there is one; it goes back among the spares when done with.
    std::shared_ptr<Batch> newBatch();
    // Makes `batch` read the entries of its listing; false when it would have nothing to read and no
    // subfolder to list ahead, unless `evenIfNothingToRead`.
    bool fill(Batch& batch, std::string_view folderPath, bool evenIfNothingToRead);
    // `batch` becomes the newest folder whose subfolders are listed ahead, wanting those from its
    // subfolder `from` on; the oldest beyond kFoldersListingAhead stops.
    void listAheadInLocked(const std::shared_ptr<Batch>& batch, std::size_t from);
    // The newest folder with a subfolder wanted, when there is room for one more batch.
    std::shared_ptr<Batch> nextListingLocked();
    // Lists the first wanted subfolder of `parent`, the lock released meanwhile.
    void listOne(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Batch>& parent);
    // Lists subfolder `k` of `parent` as the walk would and makes its batch; none on any failure.
    std::shared_ptr<Batch> listAhead(Batch& parent, std::size_t k);
    void passLocked(Batch& parent, std::size_t k);
    // The walk has taken `batch`, of the folder at `sourceFd` and its copy at `copyFd`: its subfolders
    // are listed ahead next.
    void listSubfoldersAhead(Batch& batch, int sourceFd, int copyFd);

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
    std::size_t alwaysReading_ = 1;
    Reads reads_ = Reads::attributes;
    Filter filter_;
    Enters enters_;
    std::shared_ptr<Spare> spare_;                     // batches may outlive the read-ahead, and then are not kept
    std::deque<std::shared_ptr<Batch>> listingAhead_;  // the folders whose subfolders are listed ahead, oldest first
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace vek
