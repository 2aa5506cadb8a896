// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fs/FileSystem.h"
#include "core/versions/RenameTimes.h"
#include "core/versions/Versions.h"

namespace vek {

// Copies written by the run whose content may not be on the disk yet. Until it is, nothing about
// them may pass the next run's changed-file test: a drive that loses power keeps names and times it
// was told of before the data, and a copy with the source's size and time but zeros inside would be
// trusted for good. So a new copy carries a provisional time, and a replacement waits under its
// temporary name beside the old copy, which stays whole. Committing flushes the drive once, then
// gives each copy its name and final time: one flush for many files, none on a run that copies
// nothing.
class PendingCopies {
public:
    struct Copy {
        std::string relativePath;  // below the copy folder, as below the source
        std::string temp;          // the temporary name a replacement waits under; empty once named
        struct timespec atime {};
        struct timespec mtime {};
        bool settled = true;  // false: the source was changing, the copy keeps its provisional time
        std::int64_t size = 0;
        // The copy it replaces carries a provisional time: it is kept as an older version only if it
        // differs, or it would be the same file again, dated a day before it was written.
        bool replacesProvisional = false;
    };
    using Failed = std::function<void(const Copy& copy, int error)>;

    // `targetFd` (not owned) is the copy folder. On a FUSE drive a flush of the whole file system never
    // reaches the driver: each file and folder is flushed instead (`flushEachFile`). With `versions`,
    // the copies that replacements take the place of are kept there.
    // `maxCopies`: copies committed at once at most (0: kMaxCopies).
    PendingCopies(FileSystem& fs, int targetFd, bool flushEachFile, RenameTimes& renameTimes,
                  Versions* versions = nullptr, std::size_t maxCopies = 0)
        : fs_(fs),
          targetFd_(targetFd),
          flushEachFile_(flushEachFile),
          renameTimes_(renameTimes),
          versions_(versions),
          maxCopies_(maxCopies > 0 ? maxCopies : kMaxCopies) {}

    // Nothing to commit for a new copy that keeps its provisional time, unless it must be flushed.
    bool wanted(bool settled) const { return settled || flushEachFile_; }
    void add(Copy copy);
    // Time to commit: bounds the memory held and what a power cut makes the next run copy again.
    bool full() const { return copies_.size() >= maxCopies_ || bytes_ >= kMaxBytes; }
    // Whether some copy waits beside an old one, taking room on the drive until it is committed.
    bool holdsReplacements() const { return replacements_ > 0; }

    // Flushes what the run wrote, then puts each copy in place with its final time. Answers 0, or the
    // flush's -errno: then none of the copies can be trusted to be on the drive. A copy that cannot be
    // put in place goes to `failed` (its temporary file removed, the old copy left as it was); one put
    // in place whose old copy could not be kept goes to `notKept`.
    int commit(const Failed& failed, const Failed& notKept = {});

    // For a run that ends before its commit (stopped): no replacement stays waiting under its
    // temporary name, holding as much room as the copy it was to replace (the old copy stays the
    // copy). While the copy folder is still open.
    void discard();

    // A batch of new copies only, as takeNewCopies hands it out: no replacement can be in it, so its
    // commit renames nothing and keeps nothing among the older versions.
    class NewCopies {
    public:
        NewCopies() = default;
        bool empty() const { return copies_.empty(); }
        void clear() { copies_.clear(); }

    private:
        friend class PendingCopies;
        explicit NewCopies(std::vector<Copy> copies) : copies_(std::move(copies)) {}
        std::vector<Copy> copies_;
    };
    // The copies waiting, taken out to be committed with commitNew; none while a replacement is among
    // them.
    NewCopies takeNewCopies();
    // Commits copies taken out with takeNewCopies, as commit would have: from any thread, while this
    // object goes on taking copies, for it touches nothing but the drive (a new copy is only flushed
    // and given its time).
    int commitNew(const NewCopies& copies, const Failed& failed) const;

    static constexpr std::size_t kMaxCopies = 32768;
    static constexpr std::int64_t kMaxBytes = std::int64_t{2} << 30;

private:
    // The commit's walk over `copies`: `putInPlace(dir, copy, name, flushError)` answers 0 or the copy's
    // own failure; a failed flush goes to `flushError`, and is the run's.
    template <typename PutInPlace>
    int commitCopies(const std::vector<Copy>& copies, const Failed& failed, PutInPlace&& putInPlace) const;
    // A new copy, flushed where each file is and given its final time: nothing but the drive.
    int putNewInPlace(int dir, const Copy& copy, const char* name, int& flushError) const;
    // A replacement takes its old copy's place, which goes to the older versions.
    int putReplacementInPlace(int dir, const Copy& copy, const char* name, int& flushError, const Failed& notKept);

    FileSystem& fs_;
    int targetFd_;
    bool flushEachFile_;
    RenameTimes& renameTimes_;
    Versions* versions_;
    std::size_t maxCopies_;
    std::vector<Copy> copies_;
    std::int64_t bytes_ = 0;
    std::size_t replacements_ = 0;
};

// Whether `fd` lies on a FUSE file system.
bool onFuse(FileSystem& fs, int fd);

}  // namespace vek
