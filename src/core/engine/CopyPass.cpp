// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/engine/CopyPass.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/engine/AttributePrefetcher.h"
#include "core/engine/CaseTwins.h"
#include "core/engine/DestinationTimes.h"
#include "core/engine/DriveNames.h"
#include "core/engine/KindChanges.h"
#include "core/engine/LeaveOutFilter.h"
#include "core/engine/MatchKey.h"
#include "core/engine/NameReadBack.h"
#include "core/engine/PassedOverRecorder.h"
#include "core/engine/PendingCopies.h"
#include "core/engine/RenameTimes.h"
#include "core/engine/ReservedNames.h"
#include "core/engine/TreeWalker.h"
#include "core/lang/Translate.h"

namespace vek {

namespace {

// A write in progress stamps the file's time when it starts, and never again however long it takes:
// a file changed this shortly before its copy began may still be being written behind a time that
// no longer moves, so its copy is not trusted and the next run looks again.
constexpr long long kSettleSeconds = 5;

bool sameSnapshot(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

class Copier {
public:
    Copier(FileSystem& fs, DirChain& target, BackupReport& report, const BackupEngine::Progress& progress,
           const BackupEngine::Now& now, DestinationTimes& times, PendingCopies& pending, RenameTimes& renameTimes,
           KindChanges& kinds, Versions& versions)
        : fs_(fs),
          target_(target),
          report_(report),
          progress_(progress),
          now_(now),
          times_(times),
          pending_(pending),
          renameTimes_(renameTimes),
          kinds_(kinds),
          versions_(versions),
          twins_(fs) {}

    // `fresh`: the run has just made the entry's copy folder, so the file has no copy there yet.
    void fileStep(TreeWalker& walk, bool fresh) {
        const struct stat& listed = walk.attributes();
        ++report_.scanned;
        const char* name = walk.cName();

        int targetDir = target_.deepest(true);
        if (targetDir >= 0 && twins_.takenByEarlier(walk, targetDir)) return record(walk, CaseTwins::failureText());
        // In a folder just made the name is still looked at, when the file is put in place.
        bool noCopyYet = fresh;
        if (targetDir >= 0 && !fresh) {
            AttributePrefetcher::Batch* ahead = walk.ahead();
            AttributePrefetcher::CopyAttributes copy;
            const auto answer =
                ahead ? ahead->copy(walk.indexInFolder(), copy) : AttributePrefetcher::Answer::notRead();
            int read = answer.result;
            if (!answer.read()) {
                struct stat st;
                read = fs_.stat(targetDir, name, st);
                if (read == 0) copy = {st.st_size, st.st_mtim};
            }
            if (read == 0 && copy.size == listed.st_size && times_.same(copy.modified, listed.st_mtim)) {
                twins_.handled();
                return;  // unchanged
            }
            noCopyYet = read == -ENOENT;
        }
        if (targetDir < 0) return failWritingName(walk, targetDir);

        int sourceDir = walk.parentFd();
        if (sourceDir < 0) return fail(walk, sourceDir);
        Fd input(fs_, fs_.openForReading(sourceDir, name));
        if (!input.valid()) {
            const int error = input.release();
            // Deleted since it was listed: a file the source no longer has, as if never listed.
            if (error == -ENOENT) return (void)--report_.scanned;
            return fail(walk, error);
        }
        // The state the copy is made of: what was opened, not what was listed a moment before.
        struct stat before;
        if (int r = fs_.stat(input.get(), "", before); r != 0) return fail(walk, r);

        const bool settled = isSettled(before);
        if (!noCopyYet) {
            // A folder where the source now has a file: it goes, or the file could never take its name.
            struct stat existing;
            if (fs_.stat(targetDir, name, existing) == 0 && S_ISDIR(existing.st_mode) &&
                kinds_.moveAside(targetDir, name, walk.relativePath()))
                noCopyYet = true;
        }
        if (noCopyYet && !unnamedRefused_) {
            Fd unnamed(fs_, fs_.createUnnamed(targetDir, 0600));
            if (unnamed.valid()) {
                if (copyUnnamed(walk, input.get(), before, settled, targetDir, std::move(unnamed))) return;
            } else {
                // Any other failure is the named file's to report, in its own words, below.
                const int error = unnamed.release();
                unnamedRefused_ = error == -EOPNOTSUPP || error == -EISDIR || error == -EINVAL || error == -ENOSYS;
            }
        }
        std::string temp;
        for (bool committed = false;;) {
            temp = reserved::newTempName();
            Fd out(fs_, fs_.createExclusive(targetDir, temp.c_str(), 0600));
            if (!out.valid()) {
                const int error = out.release();
                if (lacksSpace(error) && makeRoom(committed)) continue;
                return failWritingName(walk, error);
            }
            const int result =
                writeNamed(walk, input.get(), before, settled, noCopyYet, targetDir, temp, std::move(out));
            if (result == 0) break;
            if (lacksSpace(result) && makeRoom(committed)) continue;
            if (result != kReported) fail(walk, result);
            return;
        }
        if (noCopyYet) {
            renameTimes_.afterRename(fs_, targetDir, name,
                                     provisionalStat(DestinationTimes::provisional(before.st_mtim)));
            temp.clear();
        }
        pend(walk, before, std::move(temp), settled);
        copied(walk, before);
    }

    // Writes the content into the new temporary file `out` (closing it) and, for a new copy, names it.
    // Answers 0, a -errno for the caller to report, or kReported once it reported the failure itself.
    // The temporary file is gone on any failure.
    int writeNamed(const TreeWalker& walk, int input, const struct stat& before, bool settled, bool noCopyYet,
                   int targetDir, const std::string& temp, Fd out) {
        // A replacement waits under its temporary name, dated as it will be, beside the old copy; a new
        // copy is named at once but dated provisionally. Either way nothing here passes for a whole copy
        // until the commit, after its content is on the disk.
        const struct timespec provisional = DestinationTimes::provisional(before.st_mtim);
        const bool finalNow = !noCopyYet && settled;
        int result = fs_.copyContent(input, out.get(), before.st_size);
        if (result == 0) {
            fs_.copyAttributes(input, out.get(), before);
            (void)fs_.setTimes(out.get(), finalNow ? before.st_atim : provisional,
                               finalNow ? before.st_mtim : provisional);
        }
        int closed = out.close();
        if (result == 0) result = closed;
        bool changed = false;
        if (result == 0) {
            // A file written to while it was copied would leave a copy of bytes that never existed
            // together, dated as if whole, and every later run would take it for unchanged.
            struct stat after;
            result = fs_.stat(input, "", after);
            changed = result == 0 && !sameSnapshot(before, after);
        }
        bool renaming = false;
        if (result == 0 && !changed && noCopyYet) {
            result = fs_.rename(targetDir, temp.c_str(), targetDir, walk.cName());
            if (result == 0) result = confirmWrittenName(fs_, targetDir, walk.cName());
            renaming = true;
        }
        if (result == 0 && !changed) return 0;
        // Removed at once: on a full drive a partly written file would make every later copy fail.
        (void)fs_.remove(targetDir, temp.c_str());
        if (changed) return fail(walk, L("File đã thay đổi trong lúc đang chép")), kReported;
        if (renaming) return failWritingName(walk, result), kReported;
        return result;
    }

    // Puts what is pending in place once it is on the disk; 0, or the flush's -errno, which is kept.
    int commit() {
        return flushError_ = pending_.commit(
                   [this](const PendingCopies::Copy& copy, int error) {
                       // Counted when it was written; it never took its place.
                       --report_.copied;
                       report_.copiedBytes -= copy.size;
                       report_.addFailure(copy.relativePath, nameWriteErrorText(copy.relativePath, -error));
                   },
                   [this](const PendingCopies::Copy& copy, int error) {
                       report_.addFailure(
                           copy.relativePath,
                           L("Không giữ được phiên bản cũ (%@), bản sao đã được thay bằng bản mới", errorText(-error)));
                   });
    }

    // Not 0 once the drive failed to flush: the run cannot go on.
    int flushError() const { return flushError_; }

    // An entry the walk could not read: the user is told, as for a file that could not be copied.
    void unreadable(std::string_view relativePath, int error) { report_.addFailure(relativePath, errorText(-error)); }
    void unreadableFolder(std::string_view relativePath, int error) {
        report_.addFailure(relativePath,
                           L("Thư mục không đọc được, những gì bên trong chưa được sao lưu (%@)", errorText(-error)));
    }

private:
    // A file with no copy yet, written as a file without a name that gets its name only once it is
    // whole: one change to the folder instead of a create and a rename, and nothing to leave behind
    // when the copy fails or the process stops half-way. False when the file could not be named: the
    // caller then copies it again the way it always did, which reports any failure in its own words
    // (and, for the rest of the run, only named files are made).
    bool copyUnnamed(const TreeWalker& walk, int input, const struct stat& before, bool settled, int targetDir,
                     Fd out) {
        const char* name = walk.cName();
        const struct timespec provisional = DestinationTimes::provisional(before.st_mtim);
        int result = fs_.copyContent(input, out.get(), before.st_size);
        if (result == 0) {
            fs_.copyAttributes(input, out.get(), before);
            (void)fs_.setTimes(out.get(), provisional, provisional);
        }
        bool changed = false;
        if (result == 0) {
            struct stat after;
            result = fs_.stat(input, "", after);
            changed = result == 0 && !sameSnapshot(before, after);
        }
        const bool linked = result == 0 && !changed && linkInPlace(out.get(), targetDir, name);
        // A file never named is gone with its last descriptor.
        const int closed = out.close();
        if (changed) return fail(walk, L("File đã thay đổi trong lúc đang chép")), true;
        // The named way makes room and tries again.
        if (lacksSpace(result)) return false;
        if (result != 0) return fail(walk, result), true;
        if (!linked) {
            unnamedRefused_ = true;
            return false;
        }
        if (closed != 0) {
            // A write-back error reported only now: the name given a moment ago goes again.
            (void)fs_.remove(targetDir, name);
            return fail(walk, closed), true;
        }
        if (int r = confirmWrittenName(fs_, targetDir, name); r != 0) return failWritingName(walk, r), true;
        renameTimes_.afterRename(fs_, targetDir, name, provisionalStat(provisional));
        pend(walk, before, {}, settled);
        copied(walk, before);
        return true;
    }

    static bool lacksSpace(int error) { return error == -ENOSPC || error == -EDQUOT; }

    // Room for a copy that did not fit. A drive may be full only of replacements waiting beside their
    // old copies: put in place, they free the old ones (unless those are kept as older versions).
    // Then the older versions give way, the oldest run first. False when nothing more can be freed.
    bool makeRoom(bool& committed) {
        if (!committed && pending_.holdsReplacements()) {
            committed = true;
            return commit() == 0;
        }
        return versions_.removeOldest();
    }

    bool isSettled(const struct stat& st) const {
        using namespace std::chrono;
        const nanoseconds now = duration_cast<nanoseconds>(now_().time_since_epoch());
        // In whole seconds first: a file may be dated in any year, far beyond what nanoseconds hold.
        const long long nowSeconds = duration_cast<seconds>(now).count();
        long long sinceModified = 0;
        if (__builtin_sub_overflow(nowSeconds, static_cast<long long>(st.st_mtim.tv_sec), &sinceModified)) return true;
        if (sinceModified > kSettleSeconds + 1) return true;
        // A time ahead of the clock was set, not stamped by a write: it would otherwise never settle.
        if (sinceModified < -2) return true;
        const long long apart = sinceModified * 1'000'000'000 + (now.count() - nowSeconds * 1'000'000'000) -
                                static_cast<long long>(st.st_mtim.tv_nsec);
        return apart >= kSettleSeconds * 1'000'000'000 || apart < -1'000'000'000;
    }

    // A copy just written, for the commit: `temp` is the name a replacement waits under, or empty.
    void pend(const TreeWalker& walk, const struct stat& before, std::string temp, bool settled) {
        if (temp.empty() && !pending_.wanted(settled)) return;
        const struct timespec provisional = DestinationTimes::provisional(before.st_mtim);
        pending_.add({std::string(walk.relativePath()), std::move(temp), settled ? before.st_atim : provisional,
                      settled ? before.st_mtim : provisional, settled, before.st_size});
    }

    static struct stat provisionalStat(const struct timespec& provisional) {
        struct stat st {};
        st.st_atim = provisional;
        st.st_mtim = provisional;
        return st;
    }

    // Gives the file without a name its final one.
    bool linkInPlace(int out, int targetDir, const char* name) {
        int linked = fs_.linkUnnamed(out, targetDir, name);
        if (linked == -EEXIST) {
            // Something took the name since it was looked at: replace it, as any changed copy is.
            std::string temp = reserved::newTempName();
            linked = fs_.linkUnnamed(out, targetDir, temp.c_str());
            if (linked == 0) {
                linked = fs_.rename(targetDir, temp.c_str(), targetDir, name);
                if (linked != 0) (void)fs_.remove(targetDir, temp.c_str());
            }
        }
        return linked == 0;
    }

    void copied(const TreeWalker& walk, const struct stat& before) {
        twins_.handled();
        ++report_.copied;
        report_.copiedBytes += before.st_size;
        if (progress_) progress_(report_.copied, std::string(walk.relativePath()));
    }

    void fail(const TreeWalker& walk, int error) { unreadable(walk.relativePath(), error); }
    void fail(const TreeWalker& walk, const std::string& text) { record(walk, text); }
    // Making a folder, the temporary file or the final name: a drive may refuse the name itself.
    void failWritingName(const TreeWalker& walk, int error) {
        record(walk, nameWriteErrorText(walk.relativePath(), -error));
    }
    void record(const TreeWalker& walk, const std::string& why) { report_.addFailure(walk.relativePath(), why); }

    FileSystem& fs_;
    DirChain& target_;
    BackupReport& report_;
    const BackupEngine::Progress& progress_;
    const BackupEngine::Now& now_;
    DestinationTimes& times_;
    PendingCopies& pending_;
    RenameTimes& renameTimes_;  // shared with the commit, which renames too
    KindChanges& kinds_;
    Versions& versions_;
    CaseTwins twins_;
    bool unnamedRefused_ = false;
    int flushError_ = 0;
    static constexpr int kReported = 1;  // files without a name cannot be made or named here: named ones only
};

}  // namespace

CopyPassResult copyPass(FileSystem& fs, Fd source, Fd target, bool targetIsNew, bool buildKeepingSet,
                        Versions& versions, bool keepVersions, const LeaveOut& leaveOut, BackupReport& report,
                        const BackupEngine::IsCancelled& isCancelled, const BackupEngine::Progress& progress,
                        const BackupEngine::Now& now, const std::filesystem::path& targetPath,
                        const std::vector<std::string>& absentDrives) {
    CopyPassResult result;
    if (buildKeepingSet) result.keeping.emplace();
    // The copy folder itself, which a bind mount can bring inside the source.
    struct stat targetRoot {};
    const bool targetKnown = fs.stat(target.get(), "", targetRoot) == 0;
    DestinationTimes times(fs, Fd(fs, fs.openDirectory(target.get(), ".", true)));
    RenameTimes renameTimes;
    PendingCopies pending(fs, target.get(), onFuse(fs, target.get()), renameTimes, keepVersions ? &versions : nullptr);
    Fd trashRoot(fs, fs.openDirectory(target.get(), ".", true));
    KindChanges kinds(fs, trashRoot.get(), targetPath, report);
    DirChain copy(fs, std::move(target));
    // The attributes of each folder's entries and of their copies, read ahead on the second core.
    // Not the copies in folders this run made: they hold nothing to compare, and reading names ahead
    // in a folder being filled only contends with the copies for its lock.
    std::optional<AttributePrefetcher> prefetcher;
    if (AttributePrefetcher::worthwhile()) prefetcher.emplace(fs);
    auto isFresh = [&](std::size_t depth) { return depth == 0 ? targetIsNew : copy.made(depth); };
    Copier copier(fs, copy, report, progress, now, times, pending, renameTimes, kinds, versions);
    TreeWalker walk(fs, std::move(source), [&](std::string_view path, int error) {
        // Gone since it was listed (a cache being cleaned): nothing to back up, and nothing unreadable.
        if (error == -ENOENT) return;
        ++result.scanErrors;
        // Listed like a failed file, it would hide that a whole folder went unread.
        copier.unreadableFolder(path, error);
    });
    walk.onOtherEntry(passedOverRecorder(report));
    // Taken out of each listing before its entries are read ahead: what is left out costs its name only.
    LeaveOutFilter leftOut(fs, leaveOut);
    walk.filter([&](int folderFd, std::string_view folderPath, DirectoryListing& listing) {
        leftOut.apply(folderFd, folderPath, listing);
    });
    if (prefetcher)
        walk.readAhead([&](int folderFd, const DirectoryListing& listing) {
            // Called as the walk enters a folder, whose copy is the copy chain's deepest level by then.
            const std::size_t depth = copy.depth();
            return prefetcher->start(folderFd, isFresh(depth) ? -1 : copy.openFd(depth), listing);
        });
    if (walk.open() != 0) {
        result.stopped = L("Không đọc được thư mục gốc");
        return result;
    }

    std::string key;  // one buffer for every match key of the walk
    while (walk.next()) {
        if (isCancelled && isCancelled()) {
            result.stopped = L("Đã dừng giữa chừng");
            return result;
        }
        // The copy's folders follow the walk: the entry's own folder is the deepest level.
        const std::size_t depth = walk.depth();
        copy.truncate(depth);
        if (depth == 0 && reserved::isVersionsName(walk.name())) {
            // Copied, it would land on the copy folder's own older versions. (A link or a special file
            // of that name was listed as what it is already.)
            const mode_t mode = walk.attributes().st_mode;
            if (walk.statResult() != 0 || S_ISDIR(mode) || S_ISREG(mode))
                report.addPassedOver(walk.relativePath(), PassedOver::Kind::reservedName);
            walk.skipDescendants();
            continue;
        }
        const bool excluded = reserved::isExcludedName(walk.name());
        const bool readable = walk.statResult() == 0;
        const struct stat& st = walk.attributes();
        if (result.keeping && !excluded) {
            key.clear();
            appendMatchKey(walk.relativePath(), key);
            result.keeping->insert(key);
        }
        if (walk.isDirectory() && !absentDrives.empty() &&
            std::find(absentDrives.begin(), absentDrives.end(), walk.relativePath()) != absentDrives.end()) {
            // The empty folder of a drive that is not plugged in: its copies stay, and mirroring stops.
            ++result.scanErrors;
            report.addFailure(walk.relativePath(), L("Ổ đĩa của thư mục này chưa được gắn"));
            walk.skipDescendants();
            continue;
        }
        if (walk.isDirectory()) {
            if (targetKnown && st.st_dev == targetRoot.st_dev && st.st_ino == targetRoot.st_ino) {
                // The copy folder seen from inside the source: copying it into itself would never end.
                walk.skipDescendants();
                continue;
            }
            const mode_t mode = readable ? copyFolderMode(st.st_mode) : 0;
            copy.push(walk.name(), {}, mode);
            // An excluded folder is not made, but its contents are copied (their folder made then).
            if (!excluded && copy.deepest(true) == -ENOTDIR) {
                // A file where the source now has a folder: it goes, and the folder is made. (Not a
                // link: the run never makes one, and never writes through one.)
                const int parent = copy.at(depth);
                struct stat inTheWay;
                if (parent >= 0 && fs.stat(parent, walk.cName(), inTheWay) == 0 && S_ISREG(inTheWay.st_mode) &&
                    kinds.moveAside(parent, walk.cName(), walk.relativePath())) {
                    copy.truncate(depth);
                    copy.push(walk.name(), {}, mode);
                    (void)copy.deepest(true);
                }
            }
        }
        if (excluded) continue;
        if (!readable) {
            if (walk.statResult() == -ENOENT) continue;  // gone since it was listed
            ++result.scanErrors;
            copier.unreadable(walk.relativePath(), walk.statResult());
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            copier.fileStep(walk, isFresh(depth));
            if (copier.flushError() == 0 && pending.full()) (void)copier.commit();
            if ((result.flushError = copier.flushError()) != 0) return result;
        }
        // Links are neither copied nor followed; FIFOs, sockets and devices are never opened.
    }
    if ((result.flushError = copier.commit()) != 0) return result;
    report.leftOut = leftOut.leftOut();
    if (result.keeping) result.keeping->finish();
    return result;
}

}  // namespace vek
