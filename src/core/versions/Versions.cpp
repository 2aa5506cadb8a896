// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/versions/Versions.h"

#include <fcntl.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>
#include <vector>

#include "core/base/ReservedNames.h"
#include "core/fs/CopyPath.h"
#include "core/fs/LacksSpace.h"
#include "core/fs/SameContent.h"
#include "core/versions/RunFolderName.h"
#include "core/versions/Thinning.h"
#include "core/walk/TreeWalker.h"

namespace vek {

namespace {

// Whether a "no space" is the drive's: a share through gvfs answers ENOSPC to a name it cannot take
// (one that is not UTF-8) with room to spare, and older versions are never given up for a name.
bool roomIsShort(FileSystem& fs, int fd) {
    struct statfs st;
    if (fs.statFileSystem(fd, st) != 0) return true;
    constexpr unsigned long long kAmple = 64ull << 20;
    const auto block = static_cast<unsigned long long>(st.f_frsize != 0 ? st.f_frsize : st.f_bsize);
    return static_cast<unsigned long long>(st.f_bavail) * block < kAmple;
}

// The drive gives no second name for a file (FUSE exFAT and FAT, some shares; rclone answers EIO):
// the next way is tried, for any refusal but those the next ways would meet as well.
bool cannotLink(int error) {
    return error != -ENAMETOOLONG && error != -ENOENT && error != -EROFS && !lacksSpace(error);
}
bool cannotExchange(int error) {
    return error == -EINVAL || error == -EOPNOTSUPP || error == -ENOSYS || error == -EPERM || error == -EXDEV;
}

constexpr int kDepthLimit = 1024;

}  // namespace

Versions::Versions(FileSystem& fs, int targetFd, TimePoint start, IsCancelled isCancelled)
    : fs_(fs), targetFd_(targetFd), start_(start), isCancelled_(std::move(isCancelled)) {
    std::string bytes;
    if (fs_.readFile(targetFd_, reserved::versionsIndexName.data(), bytes) == 0)
        if (auto index = VersionsIndex::parse(bytes)) {
            index_ = std::move(*index);
            indexRead_ = true;
        }
    struct stat st;
    folderExists_ = fs_.stat(targetFd_, reserved::versionsName.data(), st) == 0 && S_ISDIR(st.st_mode);
    if (!folderExists_ && (!index_.runs.empty() || index_.leftovers)) {
        // The folder went (removed by hand): what the index says it held went with it.
        index_ = {};
        dirty_ = true;
    }
}

Versions::~Versions() {
    // A run that ends early (cancelled, stopped) leaves its own folder to be counted by the next.
    if (!dirty_) return;
    if (auto run = index_.runs.find(runName_); run != index_.runs.end()) run->second.counted = false;
    save();
}

void Versions::save() {
    (void)fs_.writeFileAtomically(targetFd_, reserved::versionsIndexName.data(), index_.text(), 0600);
    dirty_ = false;
}

int Versions::openFolder(bool create) {
    if (folder_.valid()) return folder_.get();
    const char* name = reserved::versionsName.data();
    Fd fd(fs_, fs_.openDirectory(targetFd_, name, false));
    if (fd.error() == -ENOENT && create) {
        // Older versions are as private as the files they were: the folder is the owner's alone.
        const int made = fs_.makeDirectory(targetFd_, name, 0700);
        if (made != 0 && made != -EEXIST) return made;
        fd = Fd(fs_, fs_.openDirectory(targetFd_, name, false));
    }
    if (!fd.valid()) return fd.error();
    folder_ = std::move(fd);
    folderExists_ = true;
    // Even a trusted index is checked against the listing once: a run that died between hiding a run
    // folder and saving the index left a name no index speaks of, and its room would be lost for good.
    if (!reconciled_) reconcile();
    return folder_.get();
}

void Versions::reconcile() {
    std::vector<std::string> names;
    if (fs_.listDirectory(folder_.get(), names) != 0) return;
    reconciled_ = true;
    const VersionsIndex before = index_;
    std::set<std::string> present;
    bool leftovers = false;
    for (const auto& name : names) {
        if (reserved::isTempName(name)) {
            // Half removed by a run that was stopped: finished now.
            if (removeTree(folder_.get(), name.c_str(), 0) != 0) leftovers = true;
        } else if (parseRunFolderName(name)) {
            present.insert(name);
            if (name > index_.last) index_.last = name;
            auto run = index_.runs.find(name);
            if (run == index_.runs.end() || !run->second.counted) count(name);
        }
    }
    std::erase_if(index_.runs, [&](const auto& run) { return !present.contains(run.first); });
    // A list whose run folder went (removed by hand, or by a run stopped between the two) goes too.
    if (Fd lists(fs_, fs_.openDirectory(targetFd_, reserved::runListsName.data(), false)); lists.valid()) {
        std::vector<std::string> listed;
        if (fs_.listDirectory(lists.get(), listed) == 0)
            for (const auto& name : listed)
                if (parseRunFolderName(name) && !present.contains(name)) (void)fs_.remove(lists.get(), name.c_str());
    }
    index_.leftovers = leftovers;
    if (!indexRead_ || !(index_ == before)) dirty_ = true;
    indexRead_ = true;
}

void Versions::count(const std::string& runName) {
    VersionsIndex::Run run;
    Fd fd(fs_, fs_.openDirectory(folder_.get(), runName.c_str(), false));
    if (fd.valid()) {
        TreeWalker walk(fs_, std::move(fd));
        if (walk.open() == 0)
            while (walk.next())
                if (walk.statResult() == 0 && S_ISREG(walk.attributes().st_mode)) {
                    run.bytes += walk.attributes().st_size;
                    ++run.files;
                }
    }
    index_.runs[runName] = run;
    dirty_ = true;
}

void Versions::prepare() {
    if (folderExists_ && (!indexRead_ || !index_.trusted())) (void)openFolder(false);
    while (index_.runs.size() >= 2 && !cancelled()) {
        struct statfs st;
        // A drive that tells no size (some FUSE drivers answer zeros) gives no reason to remove anything.
        if (fs_.statFileSystem(targetFd_, st) != 0 || st.f_blocks == 0) break;
        const auto unit = static_cast<std::int64_t>(st.f_frsize ? st.f_frsize : st.f_bsize);
        const std::int64_t size = static_cast<std::int64_t>(st.f_blocks) * unit;
        const std::int64_t free = static_cast<std::int64_t>(st.f_bavail) * unit;
        if (free >= std::max(size / 20, kMinFreeBytes)) break;
        // What interrupted runs left behind is nobody's version: it goes first, and the space is
        // looked at again.
        if (!leftoversCleaned_) {
            cleanLeftovers();
            continue;
        }
        // The newest stays: it may hold what this run is about to replace.
        if (!removeRunForRoom(index_.runs.begin()->first)) break;
    }
    if (dirty_) save();
}

bool Versions::pickRunName() {
    // Later than every name ever given, whether its folder is still there or not, and whatever the
    // clock says: two runs in one second, or a clock set back, take the second after the last name.
    std::string latest = index_.last;
    if (!index_.runs.empty() && index_.runs.rbegin()->first > latest) latest = index_.runs.rbegin()->first;
    runName_ = runFolderName(start_);
    if (!runName_.empty() && !latest.empty() && runName_ <= latest)
        if (auto last = parseRunFolderName(latest)) runName_ = runFolderName(*last + std::chrono::seconds(1));
    if (runName_.empty()) return false;
    index_.last = runName_;
    return true;
}

int Versions::runFolder(std::string_view parent) {
    if (!run_) {
        const int folder = openFolder(true);
        if (folder < 0) return folder;
        if (!pickRunName()) return -EINVAL;
        // Listed before anything goes in, as not counted yet: a run that stops half-way is counted
        // by the next one that opens the folder.
        index_.runs[runName_] = {0, 0, false};
        save();
        const int made = fs_.makeDirectory(folder, runName_.c_str(), 0700);
        Fd fd(fs_, made == 0 || made == -EEXIST ? fs_.openDirectory(folder, runName_.c_str(), false) : made);
        if (!fd.valid()) {
            index_.runs.erase(runName_);
            dirty_ = true;
            return fd.error();
        }
        run_ = std::make_unique<FolderCursor>(fs_, std::move(fd), 0700);
    }
    return run_->enter(parent, true);
}

Versions::Replaced Versions::replace(int dir, const char* temp, const char* name, std::string_view relativePath,
                                     bool unlessSame) {
    auto plain = [&] { return fs_.rename(dir, temp, dir, name); };
    struct stat old;
    // Nothing to keep: no copy there (it went since it was looked at), or a link the run never made.
    if (fs_.stat(dir, name, old) != 0 || !S_ISREG(old.st_mode)) return {plain(), 0};
    if (unlessSame && sameFile(dir, temp, name, old.st_size)) return {plain(), 0};
    const auto [parent, leafView] = splitRelativePath(relativePath);
    const std::string leaf(leafView);
    int versionDir = runFolder(parent);
    // The current copy always wins, but a version is worth the room of an older one (never of this
    // run's own: removing those to keep this one would free the room only to take it again).
    while (lacksSpace(versionDir) && roomIsShort(fs_, targetFd_) && removeOlder()) versionDir = runFolder(parent);
    if (versionDir < 0) return {plain(), versionDir};

    auto kept = [&] {
        ++counts_.kept;
        counts_.keptBytes += old.st_size;
        auto& run = index_.runs[runName_];
        run.bytes += old.st_size;
        ++run.files;
        dirty_ = true;
    };
    for (;;) {
        switch (method_) {
            case Method::link: {
                // A second name in the run folder first: the copy's path never stands empty.
                const int linked = fs_.link(dir, name, versionDir, leaf.c_str());
                if (linked == 0) {
                    const int renamed = plain();
                    if (renamed != 0) {
                        (void)fs_.remove(versionDir, leaf.c_str());  // the old copy is still the copy
                        return {renamed, 0};
                    }
                    kept();
                    return {0, 0};
                }
                if (!cannotLink(linked)) return {plain(), linked};
                method_ = Method::exchange;
                break;
            }
            case Method::exchange: {
                // The new copy waits at the version's place, then trades places with the old one: the
                // copy's path holds one or the other at every moment, and a stop in between leaves
                // nothing under a temporary name for the clean-up to take.
                const int staged = fs_.renameNoReplace(dir, temp, versionDir, leaf.c_str());
                if (staged != 0) return {plain(), staged};
                const int swapped = fs_.exchange(versionDir, leaf.c_str(), dir, name);
                if (swapped == 0) {
                    times_.afterRename(fs_, versionDir, leaf.c_str(), old);
                    kept();
                    return {0, 0};
                }
                if (int back = fs_.rename(versionDir, leaf.c_str(), dir, temp); back != 0) {
                    (void)fs_.remove(versionDir, leaf.c_str());
                    return {back, 0};
                }
                if (!cannotExchange(swapped)) return {plain(), swapped};
                method_ = Method::twoRenames;
                break;
            }
            case Method::twoRenames: {
                // The drive offers neither: for a moment the path stands empty, but the old copy is
                // already in the run folder, and a run that finds no copy makes one.
                const int moved = fs_.renameNoReplace(dir, name, versionDir, leaf.c_str());
                if (moved != 0) return {plain(), moved};
                times_.afterRename(fs_, versionDir, leaf.c_str(), old);
                kept();
                // On the drive before the new copy takes the name: such a drive may write the second
                // rename first, and a power cut between the two would leave the old copy in neither
                // place. (A drive that flushes no folder loses nothing by being asked.)
                (void)fs_.syncFile(versionDir);
                (void)fs_.syncFile(dir);
                return {plain(), 0};
            }
        }
    }
}

bool Versions::sameFile(int dir, const char* temp, const char* name, std::int64_t size) {
    struct stat st;
    if (fs_.stat(dir, temp, st) != 0 || st.st_size != size) return false;
    Fd a(fs_, fs_.openForReading(dir, temp));
    Fd b(fs_, fs_.openForReading(dir, name));
    return a.valid() && b.valid() && sameContent(a.get(), b.get(), size) == 1;
}

int Versions::moveIn(std::string_view relativePath, std::int64_t keptFiles, std::int64_t keptBytes) {
    const auto [parent, leafView] = splitRelativePath(relativePath);
    const std::string leaf(leafView);
    // The item's folder is opened again from the copy folder, following no link.
    FolderCursor copy(fs_, Fd(fs_, fs_.openDirectory(targetFd_, ".", true)));
    const int from = copy.enter(parent);
    if (from < 0) return from;
    struct stat st;
    if (int r = fs_.stat(from, leaf.c_str(), st); r != 0) return r;
    int versionDir = runFolder(parent);
    while (lacksSpace(versionDir) && roomIsShort(fs_, targetFd_) && removeOlder()) versionDir = runFolder(parent);
    if (versionDir < 0) return versionDir;
    const int moved = fs_.renameNoReplace(from, leaf.c_str(), versionDir, leaf.c_str());
    if (moved != 0) return moved;
    if (S_ISREG(st.st_mode)) times_.afterRename(fs_, versionDir, leaf.c_str(), st);
    counts_.kept += keptFiles;
    counts_.keptBytes += keptBytes;
    recountRun_ = true;
    dirty_ = true;
    return 0;
}

bool Versions::removeOldest() {
    if (cancelled()) return false;
    if (!leftoversCleaned_ && cleanLeftovers()) return true;
    if (index_.runs.empty() && folderExists_ && !folder_.valid()) (void)openFolder(false);
    if (index_.runs.empty()) return false;
    // Other runs' folders first; this run's own only when nothing else is left.
    auto oldest = index_.runs.begin();
    if (oldest->first == runName_ && index_.runs.size() > 1) ++oldest;
    return removeRunForRoom(oldest->first);
}

bool Versions::removeOlder() {
    if (cancelled()) return false;
    if (!leftoversCleaned_ && cleanLeftovers()) return true;
    for (const auto& [name, run] : index_.runs)
        if (name != runName_) return removeRunForRoom(name);
    return false;
}

bool Versions::cleanLeftovers() {
    leftoversCleaned_ = true;
    return cleanLeftovers_ && cleanLeftovers_();
}

bool Versions::removeRunForRoom(std::string runName) {
    auto entry = index_.runs.find(runName);
    if (entry == index_.runs.end()) return false;
    const std::int64_t bytes = entry->second.bytes;
    const std::int64_t files = entry->second.files;
    if (!remove(runName)) return false;
    ++counts_.removedRuns;
    counts_.removedBytes += bytes;
    if (runName == runName_) {
        // What this run kept went with its folder: the report says it was removed, not kept.
        counts_.kept = std::max<std::int64_t>(0, counts_.kept - files);
        counts_.keptBytes = std::max<std::int64_t>(0, counts_.keptBytes - bytes);
    }
    return true;
}

bool Versions::remove(std::string runName) {
    const int folder = openFolder(false);
    if (folder < 0 || index_.runs.erase(runName) == 0) return false;
    if (runName == runName_) run_.reset();
    // The list of what the run found goes first: a run folder without it is given back as well as its
    // versions allow, a list without its folder would describe nothing.
    if (Fd lists(fs_, fs_.openDirectory(targetFd_, reserved::runListsName.data(), false)); lists.valid())
        (void)fs_.remove(lists.get(), runName.c_str());
    // The index says first that something waits half removed, so that whenever the run ends from
    // here on, the next one lists the folder and finishes it: never a hidden folder no index knows.
    const bool leftoversBefore = index_.leftovers;
    index_.leftovers = true;
    save();
    // Out of sight in one step, then removed piece by piece: a run stopped half-way leaves a
    // temporary name that the next run finishes, never a run folder with part of its versions.
    const std::string doomed = reserved::newTempName();
    const bool hidden = fs_.renameNoReplace(folder, runName.c_str(), folder, doomed.c_str()) == 0;
    const int removed = removeTree(folder, hidden ? doomed.c_str() : runName.c_str(), 0);
    if (removed == 0) index_.leftovers = leftoversBefore;
    dirty_ = true;
    // Stopped half-way, it freed what it freed, but the run is over: no loop may count on more.
    return removed == 0 || (hidden && removed != -ECANCELED);
}

int Versions::removeTree(int dirfd, const char* name, int depth) {
    if (cancelled()) return -ECANCELED;
    struct stat st;
    if (int r = fs_.stat(dirfd, name, st); r != 0) return r == -ENOENT ? 0 : r;
    if (!S_ISDIR(st.st_mode) || depth >= kDepthLimit) return fs_.remove(dirfd, name);
    {
        Fd fd(fs_, fs_.openDirectory(dirfd, name, false));
        if (!fd.valid()) return fd.error();
        std::vector<std::string> names;
        if (int r = fs_.listDirectory(fd.get(), names); r != 0) return r;
        for (const auto& child : names)
            if (int r = removeTree(fd.get(), child.c_str(), depth + 1); r == -ECANCELED) return r;
    }
    return fs_.remove(dirfd, name);
}

bool Versions::merge(int from, int to, int depth) {
    std::vector<std::string> names;
    if (fs_.listDirectory(from, names) != 0 || depth >= kDepthLimit) return false;
    bool complete = true;
    for (const auto& name : names) {
        if (cancelled()) return false;
        struct stat here, there;
        if (fs_.stat(from, name.c_str(), here) != 0) {
            complete = false;
            continue;
        }
        const int found = fs_.stat(to, name.c_str(), there);
        if (found == -ENOENT) {
            if (fs_.renameNoReplace(from, name.c_str(), to, name.c_str()) != 0)
                complete = false;
            else if (S_ISREG(here.st_mode))
                times_.afterRename(fs_, to, name.c_str(), here);
        } else if (found != 0) {
            complete = false;
        } else if (S_ISDIR(here.st_mode) && S_ISDIR(there.st_mode)) {
            Fd inner(fs_, fs_.openDirectory(from, name.c_str(), false));
            Fd outer(fs_, fs_.openDirectory(to, name.c_str(), false));
            complete = inner.valid() && outer.valid() && merge(inner.get(), outer.get(), depth + 1) && complete;
        } else if (S_ISDIR(here.st_mode) != S_ISDIR(there.st_mode)) {
            // The path changed kind within the period: the earlier folder's item is another one than
            // this, which holds versions of other files (a file that became a folder) or of a whole
            // folder. Neither is the other's state at the period's start: this one stays where it is.
            complete = false;
        }
        // Otherwise the earlier folder holds the state at the period's start: this later one goes.
    }
    return complete;
}

void Versions::thin(TimePoint now) {
    auto names = [this] {
        std::vector<std::string> out;
        for (const auto& [name, run] : index_.runs) out.push_back(name);
        return out;
    };
    if (thinning(names(), now).empty() || cancelled()) return;
    const int folder = openFolder(false);
    if (folder < 0) return;
    for (const Merge& merge : thinning(names(), now)) {
        Fd into(fs_, fs_.openDirectory(folder, merge.into.c_str(), false));
        if (!into.valid()) continue;
        for (const auto& later : merge.from) {
            if (cancelled()) break;
            bool complete = false;
            {
                Fd from(fs_, fs_.openDirectory(folder, later.c_str(), false));
                complete = from.valid() && this->merge(from.get(), into.get(), 0);
            }
            // What stayed in it is what the period lets go; its numbers leave with it.
            if (complete)
                (void)remove(later);
            else if (index_.runs.contains(later))
                count(later);
        }
        count(merge.into);
        save();
    }
}

void Versions::writeFoundList() {
    const char* name = reserved::runListsName.data();
    Fd lists(fs_, fs_.openDirectory(targetFd_, name, false));
    if (lists.error() == -ENOENT) {
        // As private as the older versions it describes.
        const int made = fs_.makeDirectory(targetFd_, name, 0700);
        if (made != 0 && made != -EEXIST) return;
        lists = Fd(fs_, fs_.openDirectory(targetFd_, name, false));
    }
    // A list that could not be kept whole is not written: the run folder is then given back as well
    // as its versions allow, as one of a run that listed nothing.
    const std::optional<std::string> text = found_.text();
    if (lists.valid() && text) (void)fs_.writeFileAtomically(lists.get(), runName_.c_str(), *text, 0600);
}

void Versions::finish(VersionsReport& report) {
    if (auto run = index_.runs.find(runName_); run_ && run != index_.runs.end()) {
        if (recountRun_) {
            count(runName_);
        } else if (run->second.files == 0) {
            // Made for a version that could not be kept after all.
            if (fs_.remove(folder_.get(), runName_.c_str()) == 0) index_.runs.erase(run);
        } else {
            run->second.counted = true;
        }
        // Only a run that walked the whole source lists what it found: one cut short never gets here.
        if (index_.runs.contains(runName_) && !found_.empty()) writeFoundList();
        run_.reset();
        dirty_ = true;
    }
    if (dirty_) save();
    report.kept = counts_.kept;
    report.keptBytes = counts_.keptBytes;
    report.removedRuns = counts_.removedRuns;
    report.removedBytes = counts_.removedBytes;
    report.heldBytes = 0;
    report.heldFiles = 0;
    for (const auto& [name, run] : index_.runs) {
        report.heldBytes += run.bytes;
        report.heldFiles += run.files;
    }
    report.oldest.reset();
    for (const auto& [name, run] : index_.runs)
        if (run.files > 0) {
            report.oldest = parseRunFolderName(name);
            break;
        }
}

}  // namespace vek
