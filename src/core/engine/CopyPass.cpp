// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/engine/CopyPass.h"

#include <cerrno>

#include "core/engine/AttributePrefetcher.h"
#include "core/engine/CaseTwins.h"
#include "core/engine/DriveNames.h"
#include "core/engine/PassedOverRecorder.h"
#include "core/engine/RenameTimes.h"
#include "core/engine/ReservedNames.h"
#include "core/engine/TreeWalker.h"
#include "core/lang/Translate.h"

namespace vek {

namespace {

// |a - b| < 2 s, exactly, on nanosecond times.
bool withinTwoSeconds(const struct timespec& a, const struct timespec& b) {
    // Compare whole seconds first so that no sum of seconds and nanoseconds can overflow.
    long long ds = static_cast<long long>(a.tv_sec) - static_cast<long long>(b.tv_sec);
    long long dn = static_cast<long long>(a.tv_nsec) - static_cast<long long>(b.tv_nsec);
    if (ds > 3 || ds < -3) return false;
    long long d = ds * 1'000'000'000 + dn;
    return d < 2'000'000'000 && d > -2'000'000'000;
}

bool sameSnapshot(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

class Copier {
public:
    Copier(FileSystem& fs, DirChain& target, BackupReport& report, const BackupEngine::Progress& progress)
        : fs_(fs), target_(target), report_(report), progress_(progress), twins_(fs) {}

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
            int read = ahead ? ahead->copy(walk.indexInFolder(), copy) : AttributePrefetcher::kNotRead;
            if (read == AttributePrefetcher::kNotRead) {
                struct stat st;
                read = fs_.stat(targetDir, name, st);
                if (read == 0) copy = {st.st_size, st.st_mtim};
            }
            if (read == 0 && copy.size == listed.st_size && withinTwoSeconds(copy.modified, listed.st_mtim)) {
                twins_.handled();
                return;  // unchanged
            }
            noCopyYet = read == -ENOENT;
        }
        if (targetDir < 0) return failWritingName(walk, targetDir);

        int sourceDir = walk.parentFd();
        if (sourceDir < 0) return fail(walk, sourceDir);
        Fd input(fs_.openForReading(sourceDir, name));
        if (!input.valid()) return fail(walk, input.release());
        // The state the copy is made of: what was opened, not what was listed a moment before.
        struct stat before;
        if (int r = fs_.stat(input.get(), "", before); r != 0) return fail(walk, r);

        if (noCopyYet && !unnamedRefused_) {
            int unnamed = fs_.createUnnamed(targetDir, 0600);
            if (unnamed >= 0 && copyUnnamed(walk, input.get(), before, targetDir, unnamed)) return;
            // Any other failure is the named file's to report, in its own words, below.
            if (unnamed < 0)
                unnamedRefused_ =
                    unnamed == -EOPNOTSUPP || unnamed == -EISDIR || unnamed == -EINVAL || unnamed == -ENOSYS;
        }
        std::string temp = reserved::newTempName();
        int out = fs_.createExclusive(targetDir, temp.c_str(), 0600);
        if (out < 0) return failWritingName(walk, out);
        int result = fs_.copyContent(input.get(), out, before.st_size);
        if (result == 0) {
            fs_.copyAttributes(input.get(), out, before);
            (void)fs_.setTimes(out, before.st_atim, before.st_mtim);
        }
        int closed = fs_.closeFile(out);
        if (result == 0) result = closed;
        bool changed = false;
        if (result == 0) {
            // A file written to while it was copied would leave a copy of bytes that never existed
            // together, dated as if whole, and every later run would take it for unchanged.
            struct stat after;
            result = fs_.stat(input.get(), "", after);
            changed = result == 0 && !sameSnapshot(before, after);
        }
        bool renaming = false;
        if (result == 0 && !changed) {
            result = fs_.rename(targetDir, temp.c_str(), targetDir, name);
            renaming = true;
        }
        if (result != 0 || changed) {
            // Removed at once: on a full drive a partly written file would make every later copy fail.
            (void)fs_.remove(targetDir, temp.c_str());
            if (changed) return fail(walk, L("File đã thay đổi trong lúc đang chép"));
            if (renaming) return failWritingName(walk, result);
            return fail(walk, result);
        }
        renameTimes_.afterRename(fs_, targetDir, name, before);
        copied(walk, before);
    }

    // An entry the walk could not read: the user is told, as for a file that could not be copied.
    void unreadable(std::string_view relativePath, int error) { report_.addFailure(relativePath, errorText(-error)); }

private:
    // A file with no copy yet, written as a file without a name that gets its name only once it is
    // whole: one change to the folder instead of a create and a rename, and nothing to leave behind
    // when the copy fails or the process stops half-way. False when the file could not be named: the
    // caller then copies it again the way it always did, which reports any failure in its own words
    // (and, for the rest of the run, only named files are made).
    bool copyUnnamed(const TreeWalker& walk, int input, const struct stat& before, int targetDir, int out) {
        const char* name = walk.cName();
        int result = fs_.copyContent(input, out, before.st_size);
        if (result == 0) {
            fs_.copyAttributes(input, out, before);
            (void)fs_.setTimes(out, before.st_atim, before.st_mtim);
        }
        bool changed = false;
        if (result == 0) {
            struct stat after;
            result = fs_.stat(input, "", after);
            changed = result == 0 && !sameSnapshot(before, after);
        }
        const bool linked = result == 0 && !changed && linkInPlace(out, targetDir, name);
        // Closed through the file system: a file never named is gone with its last descriptor.
        const int closed = fs_.closeFile(out);
        if (changed) return fail(walk, L("File đã thay đổi trong lúc đang chép")), true;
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
        renameTimes_.afterRename(fs_, targetDir, name, before);
        copied(walk, before);
        return true;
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
    CaseTwins twins_;
    RenameTimes renameTimes_;
    bool unnamedRefused_ = false;  // files without a name cannot be made or named here: named ones only
};

}  // namespace

CopyPassResult copyPass(FileSystem& fs, Fd source, Fd target, bool targetIsNew, bool buildKeepingSet,
                        BackupReport& report, const BackupEngine::IsCancelled& isCancelled,
                        const BackupEngine::Progress& progress) {
    CopyPassResult result;
    if (buildKeepingSet) result.keeping.emplace();
    // The copy folder itself, which a bind mount can bring inside the source.
    struct stat targetRoot {};
    const bool targetKnown = fs.stat(target.get(), "", targetRoot) == 0;
    DirChain copy(fs, std::move(target));
    // The attributes of each folder's entries and of their copies, read ahead on the second core.
    // Not the copies in folders this run made: they hold nothing to compare, and reading names ahead
    // in a folder being filled only contends with the copies for its lock.
    std::optional<AttributePrefetcher> prefetcher;
    if (AttributePrefetcher::worthwhile()) prefetcher.emplace(fs);
    auto isFresh = [&](std::size_t depth) { return depth == 0 ? targetIsNew : copy.made(depth); };
    Copier copier(fs, copy, report, progress);
    TreeWalker walk(fs, std::move(source), [&](std::string_view path, int error) {
        ++result.scanErrors;
        copier.unreadable(path, error);
    });
    walk.onOtherEntry(passedOverRecorder(report));
    if (prefetcher)
        walk.readAhead([&](int folderFd, const DirectoryListing& listing) {
            // Called as the walk enters a folder, whose copy is the copy chain's deepest level by then.
            const std::size_t depth = copy.depth();
            return prefetcher->start(folderFd, isFresh(depth) ? -1 : copy.openFd(depth), listing);
        });
    if (walk.open() != 0) throw BackupError(L("Không đọc được thư mục gốc"));

    std::string key;  // one buffer for every match key of the walk
    while (walk.next()) {
        if (isCancelled && isCancelled()) throw BackupError(L("Đã dừng giữa chừng"));
        // The copy's folders follow the walk: the entry's own folder is the deepest level.
        const std::size_t depth = walk.depth();
        copy.truncate(depth);
        const bool excluded = BackupEngine::isExcludedName(walk.name());
        const bool readable = walk.statResult() == 0;
        const struct stat& st = walk.attributes();
        if (result.keeping && !excluded) {
            key.clear();
            BackupEngine::appendMatchKey(walk.relativePath(), key);
            result.keeping->insert(key);
        }
        if (walk.isDirectory()) {
            if (targetKnown && st.st_dev == targetRoot.st_dev && st.st_ino == targetRoot.st_ino) {
                // The copy folder seen from inside the source: copying it into itself would never end.
                walk.skipDescendants();
                continue;
            }
            copy.push(walk.name(), {}, readable ? copyFolderMode(st.st_mode) : 0);
            // An excluded folder is not made, but its contents are copied (their folder made then).
            if (!excluded) (void)copy.deepest(true);
        }
        if (excluded) continue;
        if (!readable) {
            ++result.scanErrors;
            copier.unreadable(walk.relativePath(), walk.statResult());
            continue;
        }
        if (S_ISREG(st.st_mode)) copier.fileStep(walk, isFresh(depth));
        // Links are neither copied nor followed; FIFOs, sockets and devices are never opened.
    }
    if (result.keeping) result.keeping->finish();
    return result;
}

}  // namespace vek
