// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/restore/Restorer.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "core/base/NumberedName.h"
#include "core/base/ReservedNames.h"
#include "core/base/TimesClose.h"
#include "core/fs/CopyPath.h"
#include "core/fs/DestinationTimes.h"
#include "core/fs/DriveNames.h"
#include "core/fs/ErrorText.h"
#include "core/fs/FolderCursor.h"
#include "core/fs/SameContent.h"
#include "core/fs/TempWrite.h"
#include "core/job/RunFiles.h"
#include "core/job/TargetMarker.h"
#include "core/lang/Translate.h"
#include "core/mirror/Trash.h"
#include "core/restore/RestoreLeftovers.h"
#include "core/versions/RunFolderName.h"
#include "core/walk/TreeWalker.h"

namespace vek {

namespace {

// Drives with coarse times (FAT keeps two seconds) hold a copy whose time differs a little from the
// file it was made of; the content decides.
constexpr long long kSameTimeWindow = 2'000'000'000;
// Past this many taken names, the folder is not one a person fills by hand.
constexpr int kNumberLimit = 10000;

// An empty side adds no slash, so joining "" with "a.txt" gives "a.txt" and not the
// absolute-looking "/a.txt". Reports rely on this when the folder restored is the whole copy,
// whose relative path is "".
std::string joinPath(std::string_view a, std::string_view b) {
    if (a.empty()) return std::string(b);
    if (b.empty()) return std::string(a);
    return std::string(a) + "/" + std::string(b);
}

// Whether `path` is `folder` or lies below it, both with their links resolved.
bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Compares whole path components and not characters, so "/data/copy2" is not within "/data/copy"
// although the text starts the same. A path equal to the folder counts as within it, since the
// loop then runs out of folder components without a mismatch.
bool within(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // the empty last component of a path ending in "/"
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// A file restored comes back with its own times, which must hold (without them it would pass for
// another state of the file), and its content on the disk before it takes its name.
FillOptions restoredAs(const struct stat& st) {
    return {.atime = st.st_atim, .mtime = st.st_mtim, .timesMatter = true, .sync = true};
}

}  // namespace

Restorer::Restorer(FileSystem& fs, std::filesystem::path copyFolder, std::filesystem::path sourceFolder,
                   std::filesystem::path dataHome, uid_t uid, std::optional<Uuid> owner)
    : fs_(fs),
      copyFolder_(std::move(copyFolder)),
      sourceFolder_(std::move(sourceFolder)),
      dataHome_(std::move(dataHome)),
      uid_(uid),
      owner_(owner) {}

// Returns the text to show when the restore must stop, none when it may go on. The checks run from
// the weakest to the strictest: the folder opens, it carries a marker, and for writes into the
// source the marker names the owner. Each public restore calls this before it reads through
// openBase, because the pin set here is what openBase compares against.
std::optional<std::string> Restorer::refusal(bool forSource) const {
    Fd copy(fs_, fs_.openDirectory(AT_FDCWD, copyFolder_.c_str(), true));
    struct stat st;
    // File system calls here answer 0 or a negative errno, and an invalid Fd carries the same kind
    // of value in error(). That is why results are passed along unchanged and negated just before
    // they become text.
    const int looked = copy.valid() ? fs_.stat(copy.get(), "", st) : copy.error();
    if (looked != 0) {
        pinned_.reset();
        return L("Không thấy bản sao ở %@ (%@). Nếu bản sao ở ổ ngoài, hãy cắm ổ vào rồi thử lại.",
                 copyFolder_.string(), errorText(-looked));
    }
    // Pinned from the descriptor that the marker is then read through, so the marker and the pin
    // describe the same folder even if something else gets mounted at the path in between.
    pinned_ = std::make_pair(st.st_dev, st.st_ino);
    const auto marker = TargetMarker::contentsOfAt(fs_, copy.get());
    // The empty folder a drive is mounted on, while it is not, is no copy to restore from.
    if (!marker)
        return L("Ở %@ không có bản sao VekBackup nào. Nếu bản sao ở ổ ngoài, hãy cắm ổ vào rồi thử lại.",
                 copyFolder_.string());
    // A copy that belongs to another job may still be read into a folder the user chose; the owner
    // check below guards writes into the source folder alone.
    if (!forSource) return std::nullopt;
    if (!owner_ || marker->jobID != *owner_)
        return L(
            "Bản sao ở %@ không phải của việc sao lưu này, nên không được khôi phục vào thư mục gốc của "
            "việc này. Hãy dùng “Khôi phục vào…” để chép nó vào một thư mục bạn chọn.",
            copyFolder_.string());
    return std::nullopt;
}

// Opens the place a version is read from: the copy folder itself without a run, else that run's
// folder below the versions folder. The path is opened afresh at each call, so the pin is checked
// each time. Before refusal() has pinned a folder, as when lookInPlace or asFound is called first,
// the check is skipped. Failure comes back as an invalid Fd holding the error.
Fd Restorer::openBase(const std::optional<std::string>& run) const {
    Fd copy(fs_, fs_.openDirectory(AT_FDCWD, copyFolder_.c_str(), true));
    if (copy.valid() && pinned_) {
        struct stat st;
        const int looked = fs_.stat(copy.get(), "", st);
        if (looked != 0) return Fd(fs_, looked);
        // Both numbers are needed: an inode number is unique within one file system only, so
        // another drive's folder could have the same one.
        if (st.st_dev != pinned_->first || st.st_ino != pinned_->second) return Fd(fs_, -ENODEV);
    }
    if (!run || !copy.valid()) return copy;
    // The run name becomes a path component below, so text that does not parse as a run folder's
    // name is turned away before it is used to open anything.
    if (!parseRunFolderName(*run)) return Fd(fs_, -EINVAL);
    Fd versions(fs_, fs_.openDirectory(copy.get(), reserved::versionsName.data(), false));
    if (!versions.valid()) return versions;
    return Fd(fs_, fs_.openDirectory(versions.get(), run->c_str(), false));
}

// The copy folder itself counts too, not just what lies below it. Both sides are resolved first,
// because a component comparison of unresolved paths would miss a folder that reaches the copy
// through a link.
bool Restorer::writesIntoCopy(const std::filesystem::path& folder) const {
    return within(fs_.resolvePath(folder), fs_.resolvePath(copyFolder_));
}

// Turns an item into an open parent folder plus a leaf name, so that later reads start from that
// descriptor and not from the full path again. The caller must look at error first: dir, leaf and
// st are meaningful only when it is 0.
Restorer::Located Restorer::locate(const RestoreItem& item) const {
    Located found;
    if (!plainRelativePath(item.relativePath) || ownFilePath(item.relativePath)) {
        // The two refusals differ: a path that is not plainly relative is an invalid argument,
        // while one of the program's own files is answered as if it did not exist.
        found.error = plainRelativePath(item.relativePath) ? -ENOENT : -EINVAL;
        return found;
    }
    Fd base = openBase(item.run);
    if (!base.valid()) {
        found.error = base.error();
        return found;
    }
    const auto [parent, leaf] = splitRelativePath(item.relativePath);
    // With an empty path there is no leaf to name the result after, so a whole copy restored into
    // a chosen folder takes the copy folder's own name.
    found.name = leaf.empty() ? copyFolder_.filename().string() : std::string(leaf);
    if (item.relativePath.empty()) {
        // The whole copy: its folder is read from itself.
        found.dir = Fd(fs_, fs_.openDirectory(base.get(), ".", false));
        found.leaf = ".";
    } else {
        found.dir = Fd(fs_, openFolderBelow(fs_, base.get(), parent));
        found.leaf = std::string(leaf);
    }
    if (!found.dir.valid()) {
        found.error = found.dir.error();
        return found;
    }
    found.error = fs_.stat(found.dir.get(), found.leaf.c_str(), found.st);
    // What is restored is a regular file or a folder; an entry of another kind is reported as an
    // invalid argument even though stat found it.
    if (found.error == 0 && !S_ISREG(found.st.st_mode) && !S_ISDIR(found.st.st_mode)) found.error = -EINVAL;
    return found;
}

// Walks the path one component at a time, opening each from the descriptor of the one before and
// making those that are missing. For "a/b" it takes "a" with end = 1, moves start to 2, takes "b"
// with end = 3, and stops as start = 4 passes the length. An empty path gives the root folder
// opened again. On failure the returned Fd is invalid and holds the error; folders made before it
// stay.
Fd Restorer::openOrMakeFolders(int rootFd, std::string_view path) const {
    if (!plainRelativePath(path)) return Fd(fs_, -EINVAL);
    Fd current(fs_, fs_.openDirectory(rootFd, ".", false));
    // The copy's folders alongside, for the permission bits of a folder made again. Run folders keep
    // theirs private whatever the source had, so a folder only they hold gets the usual bits.
    Fd model = openBase(std::nullopt);
    std::size_t start = 0;
    while (current.valid() && start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string name(path.substr(start, end - start));
        start = end + 1;
        Fd next(fs_, fs_.openDirectory(current.get(), name.c_str(), false));
        // The model descends in step with the destination. Once a component is missing in the copy
        // it stays invalid, and the folders below that point are made with 0777 as the requested
        // mode.
        if (model.valid()) model = Fd(fs_, fs_.openDirectory(model.get(), name.c_str(), false));
        // Only a missing folder is made. Another error, such as a file standing where the folder
        // should be, leaves next invalid, which ends the loop and reaches the caller.
        if (next.error() == -ENOENT) {
            struct stat st;
            mode_t mode = 0777;
            // The owner keeps the right to write in it, or nothing could be restored inside.
            if (model.valid() && fs_.stat(model.get(), ".", st) == 0) mode = (st.st_mode & 07777) | S_IRWXU;
            // An existing folder is no failure: something else may have made it since the open
            // above. The open that follows decides whether it can be used.
            const int made = fs_.makeDirectory(current.get(), name.c_str(), mode);
            if (made != 0 && made != -EEXIST) return Fd(fs_, made);
            next = Fd(fs_, fs_.openDirectory(current.get(), name.c_str(), false));
        }
        current = std::move(next);
    }
    return current;
}

// A failed restore has two sides. When reading the version failed, the plain error text is used;
// when writing failed, the text is built with the path, as the name itself may be what the
// destination refuses.
std::string Restorer::failureText(std::string_view relativePath, const Filled& written) {
    return written.reading ? errorText(-written.error) : nameWriteErrorText(relativePath, -written.error);
}

// Gives 1 when both hold the same file, 0 when they differ, and a negative errno when the version
// cannot be opened. Type, size and time are compared first, so content is read only for likely
// matches. Times 1.5 seconds apart still lead to a content comparison; 10 seconds apart gives 0
// even with equal bytes, so the file is restored with its old time.
int Restorer::sameFile(int fromDir, const char* fromName, const struct stat& from, int toDir, const char* toName,
                       const struct stat& to) const {
    if (!S_ISREG(to.st_mode) || from.st_size != to.st_size || !timesClose(from.st_mtim, to.st_mtim, kSameTimeWindow))
        return 0;
    Fd a(fs_, fs_.openForReading(fromDir, fromName));
    if (!a.valid()) return a.error();
    Fd b(fs_, fs_.openForReading(toDir, toName));
    // A file in the place that cannot be opened counts as different, so toPlace treats it as
    // something to move to the Trash and not as a match.
    if (!b.valid()) return 0;
    return sameContent(a.get(), b.get(), from.st_size);
}

// Looks without changing anything: parents that are missing are not made, and a source or parent
// that cannot be opened comes out as create. A version that cannot be located is not reported
// here; with something in the place the answer is then replace, and toPlace gives the error.
Restorer::InPlace Restorer::lookInPlace(const RestoreItem& item) const {
    if (item.relativePath.empty()) return InPlace::replace;
    Located version = locate(item);
    Fd source(fs_, fs_.openDirectory(AT_FDCWD, sourceFolder_.c_str(), true));
    const auto [parent, leaf] = splitRelativePath(item.relativePath);
    Fd dir(fs_, source.valid() ? openFolderBelow(fs_, source.get(), parent) : source.error());
    const std::string name(leaf);
    struct stat there;
    if (!dir.valid() || fs_.stat(dir.get(), name.c_str(), there) != 0) return InPlace::create;
    if (version.error == 0 && S_ISREG(version.st.st_mode) &&
        sameFile(version.dir.get(), version.leaf.c_str(), version.st, dir.get(), name.c_str(), there) == 1)
        return InPlace::same;
    return InPlace::replace;
}

// The order protects what stands in the place: checks first, then the parents, then the
// comparison, then the new content in a temporary file, and only then the move to the Trash and
// the taking of the name. Each early return leaves its reason in the report, except for a
// cancellation, which sets its flag, and an identical file, which is counted as unchanged.
RestoreReport Restorer::toPlace(const RestoreItem& item, const Progress& progress, const IsCancelled& isCancelled) {
    RestoreReport report;
    report.written = sourceFolder_ / item.relativePath;
    auto fail = [&](std::string reason) { report.failed.push_back({item.relativePath, std::move(reason)}); };
    if (isCancelled && isCancelled()) {
        report.cancelled = true;
        return report;
    }
    RestoreLeftovers::clean(fs_, dataHome_);
    if (item.relativePath.empty()) {
        fail(errorText(EISDIR));
        return report;
    }
    if (auto why = refusal(true)) {
        fail(std::move(*why));
        return report;
    }
    Located version = locate(item);
    // A folder found here is turned into an error, so the check below handles it together with
    // items that could not be located. Whole folders go through into() or folderAsOf().
    if (version.error == 0 && !S_ISREG(version.st.st_mode)) version.error = -EISDIR;
    if (version.error != 0) {
        fail(errorText(-version.error));
        return report;
    }
    if (writesIntoCopy(sourceFolder_)) {
        fail(L("Không khôi phục vào bên trong thư mục bản sao"));
        return report;
    }
    Fd source(fs_, fs_.openDirectory(AT_FDCWD, sourceFolder_.c_str(), true));
    if (!source.valid()) {
        fail(errorText(-source.error()));
        return report;
    }
    const auto [parent, leaf] = splitRelativePath(item.relativePath);
    const std::string name(leaf);
    Fd dir = openOrMakeFolders(source.get(), parent);
    if (!dir.valid()) {
        fail(nameWriteErrorText(item.relativePath, -dir.error()));
        return report;
    }
    struct stat there;
    // Looked up through the parent's descriptor after the parents were made, so the same folder
    // serves the comparison, the temporary file and the final name.
    const bool occupied = fs_.stat(dir.get(), name.c_str(), there) == 0;
    if (occupied &&
        sameFile(version.dir.get(), version.leaf.c_str(), version.st, dir.get(), name.c_str(), there) == 1) {
        ++report.unchanged;
        return report;
    }
    // Written beside its place before anything is moved away: a version that cannot be read leaves
    // what stands there where it is.
    TempFile temp(fs_, dir.get());
    RestoreLeftovers leftovers(fs_, dataHome_);
    leftovers.writingIn(sourceFolder_ / std::string(parent), false);
    const Filled written = temp.write(version.dir.get(), version.leaf.c_str(), version.st, restoredAs(version.st));
    if (!written.written()) {
        fail(failureText(item.relativePath, written));
        return report;
    }
    if (occupied) {
        Trash trash(fs_, source.get(), sourceFolder_, dataHome_, uid_);
        // Runs only once the new content is complete. If the move does not succeed, the temporary
        // file is dropped and the old item keeps its name. If taking the name fails afterwards,
        // the old item is already in the Trash and the report shows both the trashed item and the
        // failure.
        switch (trash.move(item.relativePath)) {
            case Trash::Outcome::moved: ++report.trashed; break;
            case Trash::Outcome::noTrash:
                temp.discard();
                fail(L("Ổ này không có Thùng rác dùng được, nên mục đang ở đó được giữ nguyên và không bị ghi đè"));
                return report;
            case Trash::Outcome::kept:
                temp.discard();
                fail(L("Không chuyển được mục đang ở đó vào Thùng rác, nên nó được giữ nguyên"));
                return report;
        }
    }
    if (const int renamed = temp.takeName(name.c_str()); renamed != 0) {
        fail(nameWriteErrorText(item.relativePath, -renamed));
        return report;
    }
    (void)fs_.syncFile(dir.get());
    (void)fs_.syncFileSystem(dir.get());
    ++report.restored;
    report.restoredBytes += version.st.st_size;
    if (progress) progress(report.restored, report.restoredBytes);
    return report;
}

// Making the folder is itself the test for a free name, so there is no gap between finding a name
// and taking it. If the first candidate exists, n = 2 is tried, and so on up to the limit; an
// error other than "exists" ends the search at once. On failure the result is empty and error is
// negative.
std::string Restorer::makeNumberedFolder(int parentFd, std::string_view name, int& error) const {
    for (int n = 1; n <= kNumberLimit; ++n) {
        std::string candidate = numberedName(name, n);
        error = fs_.makeDirectory(parentFd, candidate.c_str(), 0777);
        if (error == 0) return candidate;
        if (error != -EEXIST) return {};
    }
    error = -EEXIST;
    return {};
}

// Writes the content first and chooses the name last, so a half-written file does not show under a
// final name. shownPath is the path within the copy and serves the report, while name is what the
// file is called in the destination.
void Restorer::writeFileNumbered(int fromDir, const char* fromName, const struct stat& st, int toDir,
                                 std::string_view name, std::string_view shownPath, Run& run) {
    TempFile temp(fs_, toDir);
    if (const Filled written = temp.write(fromDir, fromName, st, restoredAs(st)); !written.written()) {
        run.report.failed.push_back({std::string(shownPath), failureText(shownPath, written)});
        return;
    }
    // Finding a name free and taking it are one step: nothing placed there meanwhile is replaced.
    const int renamed = temp.takeFreeName(kNumberLimit, [&](int n) { return numberedName(name, n); });
    if (renamed != 0) {
        run.report.failed.push_back({std::string(shownPath), nameWriteErrorText(shownPath, -renamed)});
        return;
    }
    countWritten(run, st.st_size);
}

// Progress is optional in two ways, a null pointer and an empty function, and calling an empty
// std::function would throw; hence both tests.
void Restorer::countWritten(Run& run, std::int64_t bytes) {
    ++run.report.restored;
    run.report.restoredBytes += bytes;
    if (run.progress && *run.progress) (*run.progress)(run.report.restored, run.report.restoredBytes);
}

// Answers false when the versions or lists folder cannot be opened, or the list cannot be read or
// parsed. Nothing has been added to the plan or the report by then, so plan() can fall back to its
// other method. Once the list is parsed the answer is true, even when files or the folder itself
// turn out to be missing.
bool Restorer::planAsFound(std::string_view relativeFolder, const std::string& run, Plan& plan,
                           RestoreReport& report) const {
    Fd copy = openBase(std::nullopt);
    Fd versions(fs_, copy.valid() ? fs_.openDirectory(copy.get(), reserved::versionsName.data(), false) : copy.error());
    Fd lists(fs_, copy.valid() ? fs_.openDirectory(copy.get(), reserved::runListsName.data(), false) : copy.error());
    std::string text;
    if (!versions.valid() || !lists.valid() || fs_.readFile(lists.get(), run.c_str(), text) != 0) return false;
    const auto listed = parseRunFiles(text);
    text.clear();
    if (!listed) return false;

    // Where each state is looked for: the later runs' folders first, oldest first (the first run
    // after this one that replaced a file kept it as this run found it), then the copy (a file no
    // later run replaced), then this run's folder and the earlier ones, which thinning may have
    // merged later versions into.
    std::vector<std::string> runNames;
    (void)fs_.listDirectory(versions.get(), runNames);
    std::erase_if(runNames, [](const std::string& name) { return !parseRunFolderName(name); });
    // Name order stands for time order here: the comparisons with run below split earlier from
    // later runs. With runs R1 to R4 and R2 asked for, the order becomes R3, R4, the copy, R2, R1.
    std::sort(runNames.begin(), runNames.end());
    std::vector<std::optional<std::string>> order;
    for (const auto& name : runNames)
        if (name > run) order.emplace_back(name);
    order.emplace_back(std::nullopt);
    for (auto name = runNames.rbegin(); name != runNames.rend(); ++name)
        if (*name <= run) order.emplace_back(*name);
    // One cursor for each place, in the same order and opened on first use, so a place that no
    // file needs is not opened. A place that fails to open keeps its invalid cursor and is not
    // tried again for the next file.
    std::vector<std::unique_ptr<FolderCursor>> cursors(order.size());

    // The slash at the end keeps siblings out: for "docs" the prefix is "docs/", which
    // "docs2/a.txt" does not start with. Cutting it off makes the plan's paths relative to the
    // restored folder.
    const std::string prefix = relativeFolder.empty() ? std::string() : std::string(relativeFolder) + "/";
    bool found = relativeFolder.empty();
    for (const RunFile& file : *listed) {
        std::string_view path = file.path;
        if (!relativeFolder.empty()) {
            if (path == relativeFolder && file.folder) {
                found = true;
                continue;
            }
            if (!path.starts_with(prefix)) continue;
            path.remove_prefix(prefix.size());
            found = true;
        }
        if (file.folder) {
            plan.folders.insert(std::string(path));
            continue;
        }
        const auto [parent, leafView] = splitRelativePath(path);
        const std::string leaf(leafView);
        // A file still being written when the run copied it: its copy carries a time a day away.
        const struct timespec provisional = DestinationTimes::provisional(file.modified);
        std::optional<std::size_t> exact, close;
        // The search goes on past a close match, since a later place may hold the exact time, and
        // stops at the first exact one. Among close matches the first in the order stays.
        for (std::size_t i = 0; i < order.size() && !exact; ++i) {
            if (!cursors[i]) {
                Fd base = openBase(order[i]);
                cursors[i] = std::make_unique<FolderCursor>(
                    fs_, Fd(fs_, base.valid() ? openFolderBelow(fs_, base.get(), relativeFolder) : base.error()));
            }
            const int dir = cursors[i]->enter(parent);
            struct stat st;
            // The size must be equal even for a close match, as the content cannot be compared
            // with a state known only from the list.
            if (dir < 0 || fs_.stat(dir, leaf.c_str(), st) != 0 || !S_ISREG(st.st_mode) || st.st_size != file.size)
                continue;
            if (st.st_mtim.tv_sec == file.modified.tv_sec && st.st_mtim.tv_nsec == file.modified.tv_nsec)
                exact = i;
            else if (!close &&
                     (timesClose(st.st_mtim, file.modified, kSameTimeWindow) || sameTime(st.st_mtim, provisional)))
                close = i;  // a drive with coarse times holds it a little apart, a copy of a file being written a day
        }
        if (const auto pick = exact ? exact : close) {
            plan.files[std::string(path)] = order[*pick];
            // It comes back with the time the run found, not the one the drive kept.
            if (!exact) plan.times[std::string(path)] = file.modified;
        } else
            report.failed.push_back(
                {joinPath(relativeFolder, path), L("Lịch sử phiên bản không còn giữ file này như lúc đó")});
    }
    // The folder counts as found when the list names it or anything below it. Otherwise the plan
    // is marked absent, and folderAsOf then makes no new folder.
    if (!found) {
        plan.absent = true;
        report.failed.push_back({std::string(relativeFolder), L("Lần sao lưu đó không thấy thư mục này")});
    }
    return true;
}

// Plans the parent folder and picks the one file out of it, so single files follow the same lookup
// as whole folders. Failures of its neighbours land in a report that is dropped. The run in the
// result is where the state is stored and may differ from the run asked about: a file not replaced
// since comes back with none, meaning the current copy.
std::optional<RestoreItem> Restorer::asFound(std::string_view relativePath, const std::string& run) const {
    if (relativePath.empty() || !plainRelativePath(relativePath) || !parseRunFolderName(run)) return std::nullopt;
    const auto [parent, leaf] = splitRelativePath(relativePath);
    RestoreReport ignored;
    const Plan found = plan(parent, run, ignored);
    const auto file = found.files.find(std::string(leaf));
    if (file == found.files.end()) return std::nullopt;
    return RestoreItem{std::string(relativePath), file->second};
}

// Decides what to write and from where, without writing. Without a run it takes the current copy
// as it stands. With one it uses that run's list if there is one, else it compares modification
// times with the run's start.
Restorer::Plan Restorer::plan(std::string_view relativeFolder, const std::optional<std::string>& run,
                              RestoreReport& report) const {
    Plan plan;
    std::optional<TimePoint> start;
    if (run) {
        start = parseRunFolderName(*run);
        if (!start) {
            plan.absent = true;
            report.failed.push_back({std::string(relativeFolder), errorText(EINVAL)});
            return plan;
        }
    }
    const bool wholeCopy = relativeFolder.empty();
    bool opened = false;
    // Visits one place's version of the folder and hands each entry with readable attributes to
    // take. A place that lacks the folder is passed over quietly, as a run folder holds just part
    // of the tree; opened remembers whether at least one had it.
    auto walk = [&](const std::optional<std::string>& base, auto&& take) {
        Fd baseFd = openBase(base);
        if (!baseFd.valid()) return;
        Fd folder(fs_, openFolderBelow(fs_, baseFd.get(), relativeFolder));
        if (!folder.valid()) return;
        opened = true;
        TreeWalker walker(fs_, std::move(folder), [&](std::string_view path, int error) {
            report.failed.push_back({joinPath(relativeFolder, path), errorText(-error)});
        });
        if (walker.open() != 0) return;
        while (walker.next()) {
            const std::string_view name = walker.name();
            // The versions folder lies at the top of the copy, so it is left out only there and
            // only when the whole copy is walked. Without this, restoring the whole copy would
            // bring its history along.
            if (reserved::isExcludedName(name) ||
                (!base && wholeCopy && walker.depth() == 0 && reserved::isVersionsName(name))) {
                walker.skipDescendants();
                continue;
            }
            if (walker.statResult() != 0) continue;
            take(walker);
        }
    };
    const auto startSeconds = start ? Clock::to_time_t(*start) : 0;
    // The walk yields what is below the folder but not the folder itself, so its own permission
    // bits are read here under the key "".
    if (Fd copy = openBase(std::nullopt); copy.valid()) {
        Fd folder(fs_, openFolderBelow(fs_, copy.get(), relativeFolder));
        struct stat st;
        if (folder.valid() && fs_.stat(folder.get(), ".", st) == 0) plan.modes[""] = st.st_mode & 07777;
    }
    const bool exact = run && planAsFound(relativeFolder, *run, plan, report);
    // Walked even when the list has already settled the files, because the permission bits of the
    // folders come from the current copy. In that case exact keeps the walk from overwriting the
    // files chosen above.
    walk(std::nullopt, [&](TreeWalker& walker) {
        const struct stat& st = walker.attributes();
        if (S_ISDIR(st.st_mode)) {
            plan.modes[std::string(walker.relativePath())] = st.st_mode & 07777;
            // Without a run, empty folders are part of the state and are planned by name. With a
            // run but no list nothing tells which folders existed then, so folders come about only
            // as parents of restored files.
            if (!run) plan.folders.insert(std::string(walker.relativePath()));
        } else if (S_ISREG(st.st_mode) && !exact && (!run || st.st_mtim.tv_sec <= startSeconds)) {
            plan.files[std::string(walker.relativePath())] = std::nullopt;
        }
    });
    if (exact) return plan;
    if (run) {
        // No list of what the run found: the first run folder after `run` that holds a file kept it
        // as `run` left it (no run in between replaced it), unless it was made after `run` began.
        std::set<std::string> fromRuns;
        Fd copy(fs_, fs_.openDirectory(AT_FDCWD, copyFolder_.c_str(), true));
        Fd versions(fs_, copy.valid() ? fs_.openDirectory(copy.get(), reserved::versionsName.data(), false) : -EBADF);
        std::vector<std::string> runNames;
        if (versions.valid()) (void)fs_.listDirectory(versions.get(), runNames);
        std::erase_if(runNames, [&](const std::string& name) { return !parseRunFolderName(name) || name <= *run; });
        std::sort(runNames.begin(), runNames.end());
        for (const auto& runName : runNames)
            walk(runName, [&](TreeWalker& walker) {
                if (!S_ISREG(walker.attributes().st_mode)) return;
                std::string path(walker.relativePath());
                if (fromRuns.contains(path)) return;
                // Noted before the time is compared: when the first later run holds a version
                // newer than the start, the versions in still later runs must not be taken in its
                // stead.
                fromRuns.insert(path);
                if (walker.attributes().st_mtim.tv_sec <= startSeconds) plan.files[path] = runName;
            });
    }
    if (!opened) {
        plan.absent = true;
        report.failed.push_back({std::string(relativeFolder), errorText(ENOENT)});
    }
    return plan;
}

// Fills the new folder in three steps: the folders, the files, then the permission bits. The bits
// go in reverse key order, which puts "a/b" before "a" and "" last, since a parent sorts before
// what lies below it. Folders in modes that were not made are skipped, as enter is called there
// without making them.
void Restorer::writePlan(const Plan& plan, std::string_view relativeFolder, int newFolderFd, Run& run) {
    FolderCursor out(fs_, Fd(fs_, fs_.openDirectory(newFolderFd, ".", false)));
    std::map<std::optional<std::string>, std::unique_ptr<FolderCursor>> from;
    for (const auto& folder : plan.folders) {
        const int made = out.enter(folder, true);
        if (made < 0)
            run.report.failed.push_back({joinPath(relativeFolder, folder), nameWriteErrorText(folder, -made)});
    }
    for (const auto& [path, base] : plan.files) {
        // Checked between files, so a file already begun is finished. The loop is left with break
        // and not return, so the folders made so far still get their permission bits.
        if (run.isCancelled && (*run.isCancelled) && (*run.isCancelled)()) {
            run.report.cancelled = true;
            break;
        }
        const std::string shown = joinPath(relativeFolder, path);
        // Files from the same place share one cursor, keyed by run folder with none for the
        // current copy. A place that cannot be opened still gets a cursor, and the error then
        // shows up for each file that needs it.
        auto& cursor = from[base];
        if (!cursor) {
            Fd baseFd = openBase(base);
            cursor = std::make_unique<FolderCursor>(
                fs_, Fd(fs_, baseFd.valid() ? openFolderBelow(fs_, baseFd.get(), relativeFolder) : baseFd.error()));
        }
        const auto [parent, leafView] = splitRelativePath(path);
        const std::string leaf(leafView);
        const int fromDir = cursor->enter(parent);
        struct stat st;
        const int found = fromDir < 0 ? fromDir : fs_.stat(fromDir, leaf.c_str(), st);
        if (found != 0) {
            run.report.failed.push_back({shown, errorText(-found)});
            continue;
        }
        // Replaced before the write because restoredAs takes the times from st: the file gets the
        // time the run recorded, not the coarse or provisional one found on the copy.
        if (const auto time = plan.times.find(path); time != plan.times.end()) st.st_mtim = time->second;
        const int toDir = out.enter(parent, true);
        if (toDir < 0) {
            run.report.failed.push_back({shown, nameWriteErrorText(shown, -toDir)});
            continue;
        }
        // Uses takeName and not a numbered name, since the folder was newly made for this restore
        // and plan paths are unique keys.
        TempFile temp(fs_, toDir);
        if (const Filled written = temp.write(fromDir, leaf.c_str(), st, restoredAs(st)); !written.written())
            run.report.failed.push_back({shown, failureText(shown, written)});
        else if (const int renamed = temp.takeName(leaf.c_str()); renamed != 0)
            run.report.failed.push_back({shown, nameWriteErrorText(shown, -renamed)});
        else
            countWritten(run, st.st_size);
    }
    // Last, deepest first: a folder without the right to write in it takes nothing more.
    for (auto mode = plan.modes.rbegin(); mode != plan.modes.rend(); ++mode)
        if (const int fd = out.enter(mode->first); fd >= 0) (void)fs_.setPermissions(fd, mode->second);
}

// Handles the items independently: one that fails is reported and the next goes on. Only a problem
// with the copy or the destination as a whole fails them all, with one entry for each item so that
// none is missing from the report.
RestoreReport Restorer::into(const std::vector<RestoreItem>& items, const std::filesystem::path& folder,
                             const Progress& progress, const IsCancelled& isCancelled) {
    Run run{{}, &progress, &isCancelled};
    run.report.written = folder;
    auto failAll = [&](const std::string& reason) {
        for (const auto& item : items) run.report.failed.push_back({item.relativePath, reason});
    };
    RestoreLeftovers::clean(fs_, dataHome_);
    if (auto why = refusal(false)) {
        failAll(*why);
        return run.report;
    }
    if (writesIntoCopy(folder)) {
        failAll(L("Không khôi phục vào bên trong thư mục bản sao"));
        return run.report;
    }
    Fd dest(fs_, fs_.openDirectory(AT_FDCWD, folder.c_str(), true));
    if (!dest.valid()) {
        failAll(errorText(-dest.error()));
        return run.report;
    }
    RestoreLeftovers leftovers(fs_, dataHome_);
    leftovers.writingIn(folder, false);
    for (const auto& item : items) {
        if (isCancelled && isCancelled()) {
            run.report.cancelled = true;
            break;
        }
        Located version = locate(item);
        if (version.error != 0) {
            run.report.failed.push_back({item.relativePath, errorText(-version.error)});
            continue;
        }
        if (S_ISREG(version.st.st_mode)) {
            writeFileNumbered(version.dir.get(), version.leaf.c_str(), version.st, dest.get(), version.name,
                              item.relativePath, run);
            continue;
        }
        int error = 0;
        const std::string name = makeNumberedFolder(dest.get(), version.name, error);
        // Either step may fail, making the folder or opening it; passing the error into the Fd
        // lets one check below cover both.
        Fd made(fs_, error == 0 ? fs_.openDirectory(dest.get(), name.c_str(), false) : error);
        if (!made.valid()) {
            run.report.failed.push_back({item.relativePath, nameWriteErrorText(version.name, -made.error())});
            continue;
        }
        leftovers.writingIn(folder / name, true);
        writePlan(plan(item.relativePath, item.run, run.report), item.relativePath, made.get(), run);
        // writePlan notes a cancellation in the shared report, which has to end this loop too.
        // Leaving by break still brings what was written through the sync below.
        if (run.report.cancelled) break;
    }
    (void)fs_.syncFile(dest.get());
    (void)fs_.syncFileSystem(dest.get());
    return run.report;
}

// Writes a new folder beside the original and leaves the original alone, so nothing goes to the
// Trash here. The parent must be open and the plan made before the new folder is, because a folder
// the history does not hold should leave no empty result behind.
RestoreReport Restorer::folderAsOf(std::string_view relativeFolder, const std::optional<std::string>& run,
                                   const std::string& newName, const Progress& progress,
                                   const IsCancelled& isCancelled) {
    Run state{{}, &progress, &isCancelled};
    RestoreReport& report = state.report;
    const std::string shown(relativeFolder);
    // The new name has to be a single component: "." or "..", or a name with a slash, would place
    // the result somewhere other than beside the original.
    if (!plainRelativePath(relativeFolder) || ownFilePath(relativeFolder) || newName.empty() || newName == "." ||
        newName == ".." || newName.find('/') != std::string::npos) {
        report.failed.push_back({shown, errorText(EINVAL)});
        return report;
    }
    RestoreLeftovers::clean(fs_, dataHome_);
    if (auto why = refusal(true)) {
        report.failed.push_back({shown, std::move(*why)});
        return report;
    }
    const auto [parent, leaf] = splitRelativePath(relativeFolder);
    // The whole copy comes back beside the source folder itself.
    const std::filesystem::path outerPath = relativeFolder.empty() ? sourceFolder_.parent_path() : sourceFolder_;
    // Tested against the real destination, which for a whole copy is the source's parent, and
    // before any folder is made. With a source of /home/u/docs the new folder goes into /home/u.
    if (writesIntoCopy(outerPath / parent)) {
        report.failed.push_back({shown, L("Không khôi phục vào bên trong thư mục bản sao")});
        return report;
    }
    Fd outer(fs_, fs_.openDirectory(AT_FDCWD, outerPath.c_str(), true));
    Fd parentFd = outer.valid() ? openOrMakeFolders(outer.get(), parent) : Fd(fs_, outer.error());
    if (!parentFd.valid()) {
        report.failed.push_back({shown, nameWriteErrorText(shown, -parentFd.error())});
        return report;
    }
    Plan files = plan(relativeFolder, run, report);
    if (files.absent) return report;
    int error = 0;
    const std::string name = makeNumberedFolder(parentFd.get(), newName, error);
    Fd made(fs_, error == 0 ? fs_.openDirectory(parentFd.get(), name.c_str(), false) : error);
    if (!made.valid()) {
        report.failed.push_back({shown, nameWriteErrorText(newName, -made.error())});
        return report;
    }
    // Set once the new folder exists, under the name it really got, which may be a numbered one.
    // After an earlier return it is still empty.
    report.written = outerPath / std::string(parent) / name;
    RestoreLeftovers leftovers(fs_, dataHome_);
    leftovers.writingIn(report.written, true);
    writePlan(files, relativeFolder, made.get(), state);
    (void)fs_.syncFile(parentFd.get());
    (void)fs_.syncFileSystem(made.get());
    return report;
}

}  // namespace vek
