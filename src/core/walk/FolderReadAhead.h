// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/Mutex.h"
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

    // One folder read ahead. Each of its parts has one owner, which alone writes it:
    //   folder_    the thread that makes the batch, before it shares it (start, listAhead); never
    //              written again until the batch is recycled, so any thread reads it without a lock,
    //              but for the contents of each entry's slot and state: the slot is written by the
    //              thread that claims the entry through its state (a reader that reads it, or the
    //              walk that reads it itself), and handed over by that state;
    //   abandoned_, untaken_: atomic, written by any thread;
    //   walk_      the walk's thread;
    //   shared_    under the read-ahead's mutex (before the batch is shared, its maker alone).
    // Recycled, the batch resets each part to its empty state, the buffers kept.
    class Batch final : public ReadAheadFolder, public std::enable_shared_from_this<Batch> {
    public:
        Answer source(std::size_t i, struct stat& st) override;
        Answer copy(std::size_t i, CopyAttributes& attributes) const override;
        void abandon() override { abandoned_.store(true, std::memory_order_relaxed); }
        // What the filter dropped from a listing made ahead of the walk.
        std::size_t leftOut() const { return folder_.facts.leftOut; }

    private:
        friend class FolderReadAhead;
        enum State : int { unclaimed, reading, read, walks };
        static constexpr std::uint32_t kNoSlot = static_cast<std::uint32_t>(-1);
        // Empties the batch for another folder, its buffers kept. Once no thread holds it any more.
        void recycle();
        // Reads entry `i` on a reader's thread, unless the walk has claimed it; answers whether it
        // read. `sourceFd` and `copyFd` (-1 for none) are the batch's own, open while the reader is
        // counted among its readers.
        bool readAhead(FileSystem& fs, std::size_t i, int sourceFd, int copyFd);
        bool exhausted() const {
            return abandoned_.load(std::memory_order_relaxed) || untaken_.load(std::memory_order_relaxed) <= 0;
        }

        // Only entries the listing does not show as something else than a file are read ahead (the
        // walk reads a folder's own attributes as it enters it anyway), and only they take a slot:
        // a folder of thousands of folders costs a few bytes per entry.
        struct Slot {
            struct stat source;
            CopyAttributes copy;
            Answer sourceAnswer;
            Answer copyAnswer;
        };
        // The folder listed, and its copy's, as opened by the reader that listed it ahead of the walk.
        struct Identity {
            dev_t dev = 0;
            ino_t ino = 0;
            bool operator==(const Identity&) const = default;
        };
        // What a listing made ahead of the walk found.
        struct Facts {
            Identity source;
            Identity copy;
            bool copyRead = false;  // the copies were read, in the copy folder of `copy`
            std::size_t leftOut = 0;
            std::size_t subfolders = 0;  // in shared_'s subfolders, for a look without the lock
        };
        struct Folder {
            DirectoryListing listing;
            std::string path;  // the folder's own relative path, for the filter of its subfolders' listings
            std::vector<std::uint32_t> slotOf;
            std::vector<Slot> slots;  // sized here; each slot's contents are its entry's claimer's
            // Each entry's State, the one part of the folder written once it is shared (atomically).
            std::unique_ptr<std::atomic<int>[]> states;
            std::size_t statesSize = 0;
            Facts facts;
            void clear() {
                listing.clear();
                path.clear();
                slotOf.clear();
                slots.clear();
                facts = {};
            }
        };
        // The subfolders the listing shows, in the walk's order, and how far listing them ahead has gone.
        struct Subfolder {
            enum class State : std::uint8_t { waiting, wanted, listing, listed, passed };
            std::uint32_t index = 0;  // in the listing
            State state = State::waiting;
        };
        struct Progress {
            std::size_t passed = 0;    // the subfolders before this one the walk has gone past
            std::size_t unwanted = 0;  // the first subfolder not wanted yet
            std::size_t wanted = 0;    // subfolders wanted and not yet taken by a reader
            bool listsAhead = false;   // still among the folders whose subfolders are listed ahead
        };
        struct Shared {
            Fd source;
            Fd copy;  // none: the copy's folder is not read (just made, or not open)
            // Reading the batch or listing its subfolders now: its descriptors stay open meanwhile,
            // and those threads use them without the lock.
            std::size_t readers = 0;
            std::vector<Subfolder> subfolders;  // a folder of folders has one for each: kept small
            // The batches of the subfolders listed and not yet taken, by their place in subfolders.
            std::vector<std::pair<std::size_t, std::shared_ptr<Batch>>> listed;
            Progress progress;

            std::shared_ptr<Batch> takeListed(std::size_t k) {
                for (auto it = listed.begin(); it != listed.end(); ++it)
                    if (it->first == k) {
                        std::shared_ptr<Batch> batch = std::move(it->second);
                        listed.erase(it);
                        return batch;
                    }
                return nullptr;
            }
            // Closes the descriptors, in this order, and empties the rest.
            void clear() {
                (void)source.close();
                (void)copy.close();
                readers = 0;
                subfolders.clear();
                listed.clear();
                progress = {};
            }
        };
        struct Walk {
            std::size_t ownRead = static_cast<std::size_t>(-1);  // the entry the walk read itself last
        };

        Folder folder_;
        std::atomic<bool> abandoned_{false};
        // Readers take entries from the last one back, while the walk goes forward: the two meet once,
        // instead of reaching for the same entries all the way through. Entries below this one are
        // not taken by a reader yet.
        std::atomic<std::ptrdiff_t> untaken_{0};
        Walk walk_;
        Guarded<Shared> shared_;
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
    // Makes `batch`, not shared yet, read the entries of its listing; false when it would have nothing
    // to read and no subfolder to list ahead, unless `evenIfNothingToRead`.
    bool fill(Batch& batch, std::string_view folderPath, bool evenIfNothingToRead);
    // `batch` becomes the newest folder whose subfolders are listed ahead, wanting those from its
    // subfolder `from` on; the oldest beyond kFoldersListingAhead stops.
    void listAheadInLocked(const std::shared_ptr<Batch>& batch, std::size_t from) VEK_REQUIRES(mutex_);
    // Whether subfolders of `batch` may still be listed through its descriptors.
    bool mayListMoreLocked(Batch& batch) VEK_REQUIRES(mutex_);
    // The newest folder with a subfolder wanted, when there is room for one more batch.
    std::shared_ptr<Batch> nextListingLocked() VEK_REQUIRES(mutex_);
    // Lists the first wanted subfolder of `parent`, the lock released meanwhile.
    void listOneLocked(const std::shared_ptr<Batch>& parent) VEK_REQUIRES(mutex_);
    // Lists the subfolder at entry `index` of `parent` as the walk would, through the parent's
    // descriptors `sourceFd` and `copyFd` (-1 for none), and makes its batch; none on any failure.
    // Without the lock: it reads only the parent's folder part.
    std::shared_ptr<Batch> listAhead(const Batch& parent, std::size_t index, int sourceFd, int copyFd);
    void passLocked(Batch& parent, std::size_t k) VEK_REQUIRES(mutex_);
    // The walk has taken `batch`, of the folder at `sourceFd` and its copy at `copyFd`: its subfolders
    // are listed ahead next.
    void listSubfoldersAhead(Batch& batch, int sourceFd, int copyFd);

    void work(bool alwaysReads);
    // Reads entries of `batch`, through its descriptors `sourceFd` and `copyFd`, until none is left;
    // answers true when a reader that joined should step back, its reads having come quickly.
    bool read(Batch& batch, int sourceFd, int copyFd, bool joined);
    // The first batch with entries no reader has taken; closes the batches done with on the way.
    std::shared_ptr<Batch> nextBatchLocked() VEK_REQUIRES(mutex_);
    void closeDoneLocked() VEK_REQUIRES(mutex_);

    FileSystem& fs_;
    // Set in the constructor, or before the first start (listFoldersAhead), and only read after.
    std::size_t alwaysReading_ = 1;
    Reads reads_ = Reads::attributes;
    Filter filter_;
    Enters enters_;
    std::shared_ptr<Spare> spare_;  // batches may outlive the read-ahead, and then are not kept

    Mutex mutex_;
    Condition work_;                                                     // a batch was started
    Condition join_;                                                     // a read waited for the drive
    std::deque<std::shared_ptr<Batch>> batches_ VEK_GUARDED_BY(mutex_);  // started, descriptors not closed yet
    std::size_t opening_ VEK_GUARDED_BY(mutex_) = 0;                     // batches being given their descriptors
    std::uint64_t slowReads_ VEK_GUARDED_BY(mutex_) = 0;
    // The folders whose subfolders are listed ahead, oldest first.
    std::deque<std::shared_ptr<Batch>> listingAhead_ VEK_GUARDED_BY(mutex_);
    bool stopping_ VEK_GUARDED_BY(mutex_) = false;

    std::vector<std::thread> threads_;  // the constructor's and the destructor's only
};

}  // namespace vek
