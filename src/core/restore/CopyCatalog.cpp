// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/restore/CopyCatalog.h"

#include <fcntl.h>

#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

#include "core/base/MatchKey.h"
#include "core/base/ReservedNames.h"
#include "core/fs/CopyPath.h"
#include "core/job/TargetMarker.h"
#include "core/versions/RunFolderName.h"
#include "core/walk/TreeWalker.h"

namespace vek {

namespace {

// What the engine keeps in a copy folder for itself, never shown as part of the copy. At the top,
// the versions folder and its index too; in run folders only half-written files are its own.
bool ownName(std::string_view name, bool top) {
    // `top` is true only for the copy folder's own top level, so an entry of the versions folder's
    // name deeper down, or inside a run folder, is not hidden by the second test.
    return reserved::isExcludedName(name) || (top && reserved::isVersionsName(name));
}

// Compares size and modification time to the nanosecond; contents are not read, so two files that
// agree in both count as one state.
bool sameState(const FileVersion& a, const FileVersion& b) {
    return a.size == b.size && a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

}  // namespace

CopyCatalog::CopyCatalog(FileSystem& fs, std::filesystem::path copyFolder)
    : fs_(fs), copyFolder_(std::move(copyFolder)) {}

// Opened afresh by each public call that reads the copy. A failed open is kept in the Fd, and
// list() hands its error on.
Fd CopyCatalog::openCopy() const { return Fd(fs_, fs_.openDirectory(AT_FDCWD, copyFolder_.c_str(), true)); }

// A versions folder that cannot be opened or listed gives an empty list, the same as a copy with
// no older versions.
std::vector<std::string> CopyCatalog::runsIn(int copyFd) const {
    std::vector<std::string> names;
    Fd versions(fs_, fs_.openDirectory(copyFd, reserved::versionsName.data(), false));
    if (!versions.valid() || fs_.listDirectory(versions.get(), names) != 0) return {};
    // Keeps only names that parse, so versions() can parse each one again to get `replacedAt`.
    std::erase_if(names, [](const std::string& name) { return !parseRunFolderName(name); });
    // The names sort as the times they stand for.
    std::sort(names.begin(), names.end(), std::greater<>());
    return names;
}

std::vector<std::string> CopyCatalog::runs() const {
    Fd copy = openCopy();
    return copy.valid() ? runsIn(copy.get()) : std::vector<std::string>{};
}

// Lists the folder in the copy first, then in each run folder from newest to oldest, with `seen`
// shared by all passes. The first pass to meet a name decides its entry, so this order is what
// makes the current copy win over versions, and newer versions over older ones.
Expected<std::vector<CopyEntry>, int> CopyCatalog::list(std::string_view relativeFolder) const {
    if (!plainRelativePath(relativeFolder)) return Unexpected(-EINVAL);
    // The engine's own files are reported as absent, in line with their being left out of
    // listings.
    if (ownFilePath(relativeFolder)) return Unexpected(-ENOENT);
    Fd copy = openCopy();
    if (!copy.valid()) return Unexpected(copy.error());
    const bool top = relativeFolder.empty();
    std::vector<CopyEntry> entries;
    std::set<std::string, std::less<>> seen;
    std::vector<std::string> names;

    // One pass over an open folder. It returns before adding anything if the listing fails, so a
    // failed pass leaves `entries` and `seen` as they were.
    auto add = [&](int folderFd, bool inVersions) {
        names.clear();
        if (int listed = fs_.listDirectory(folderFd, names); listed != 0) return listed;
        for (auto& name : names) {
            if (ownName(name, top && !inVersions) || seen.contains(name)) continue;
            struct stat st;
            // An entry that cannot be looked at, for example one removed since the listing, is
            // skipped without failing the whole folder.
            if (fs_.stat(folderFd, name.c_str(), st) != 0) continue;
            // Links and other special entries are never restored, so never offered.
            if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
            CopyEntry entry;
            entry.name = name;
            entry.folder = S_ISDIR(st.st_mode);
            entry.onlyInVersions = inVersions;
            entry.size = entry.folder ? 0 : st.st_size;
            entry.modified = st.st_mtim;
            // Moved only here, after the last use of `name`; `entry.name` is a copy of its own.
            seen.insert(std::move(name));
            entries.push_back(std::move(entry));
        }
        return 0;
    };

    // Kept rather than returned at once: a folder deleted from the copy fails here but may still
    // be in a run folder.
    int error = 0;
    {
        Fd folder(fs_, openFolderBelow(fs_, copy.get(), relativeFolder));
        error = folder.valid() ? add(folder.get(), false) : folder.error();
    }
    bool inSomeRun = false;
    const std::vector<std::string> runNames = runsIn(copy.get());
    if (!runNames.empty()) {
        Fd versions(fs_, fs_.openDirectory(copy.get(), reserved::versionsName.data(), false));
        // Newest first: an entry only versions hold shows its newest older state.
        for (const auto& run : runNames) {
            // With no versions folder open, -EBADF makes an invalid Fd and the run is skipped.
            Fd runFd(fs_, versions.valid() ? fs_.openDirectory(versions.get(), run.c_str(), false) : -EBADF);
            if (!runFd.valid()) continue;
            Fd folder(fs_, openFolderBelow(fs_, runFd.get(), relativeFolder));
            if (folder.valid() && add(folder.get(), true) == 0) inSomeRun = true;
        }
    }
    // The copy's error counts only if no run folder could list the folder either. One run that
    // lists it, even as empty, makes the call succeed.
    if (error != 0 && !inSomeRun) return Unexpected(error);
    return entries;
}

std::vector<FileVersion> CopyCatalog::versions(std::string_view relativePath) const {
    std::vector<FileVersion> out;
    if (relativePath.empty() || !plainRelativePath(relativePath) || ownFilePath(relativePath)) return out;
    Fd copy = openCopy();
    if (!copy.valid()) return out;
    // Plain variables: clang before 16 lets no lambda capture a structured binding.
    const std::pair<std::string_view, std::string_view> split = splitRelativePath(relativePath);
    const std::string_view parent = split.first;
    const std::string leaf(split.second);

    // Adds the file as found below one base folder: the copy when `run` is none, else that run
    // folder. A missing parent, a missing file or anything but a regular file adds nothing.
    auto look = [&](int baseFd, std::optional<std::string> run) {
        Fd folder(fs_, openFolderBelow(fs_, baseFd, parent));
        struct stat st;
        if (!folder.valid() || fs_.stat(folder.get(), leaf.c_str(), st) != 0 || !S_ISREG(st.st_mode)) return;
        FileVersion version;
        // Parsed before the next line moves `run` away.
        if (run) version.replacedAt = parseRunFolderName(*run);
        version.run = std::move(run);
        version.size = st.st_size;
        version.modified = st.st_mtim;
        // Compared only with the last version kept, so states A, A, B, A from newest to oldest
        // give A, B, A.
        if (!out.empty() && sameState(out.back(), version)) return;
        out.push_back(std::move(version));
    };

    look(copy.get(), std::nullopt);
    const std::vector<std::string> runNames = runsIn(copy.get());
    if (runNames.empty()) return out;
    Fd versionsFd(fs_, fs_.openDirectory(copy.get(), reserved::versionsName.data(), false));
    if (!versionsFd.valid()) return out;
    for (const auto& run : runNames) {
        Fd runFd(fs_, fs_.openDirectory(versionsFd.get(), run.c_str(), false));
        if (runFd.valid()) look(runFd.get(), run);
    }
    return out;
}

std::vector<SearchHit> CopyCatalog::search(std::string_view text, std::size_t limit,
                                           const IsCancelled& isCancelled) const {
    std::vector<SearchHit> hits;
    // The limit is tested after a hit is added, so 0 would otherwise still give one.
    if (limit == 0) return hits;
    Fd copy = openCopy();
    if (!copy.valid()) return hits;
    const std::string wanted = matchKey(text);
    std::unordered_set<std::string> found;
    std::string key;
    bool stop = false;

    // Takes over `root` and shares `stop`, `found` and `hits` with the other walks, so a limit or
    // a cancel ends the whole search.
    auto walk = [&](Fd root, bool inVersions) {
        TreeWalker walker(fs_, std::move(root), {}, TreeWalker::Attributes::onDemand);
        if (walker.open() != 0) return;
        while (!stop && walker.next()) {
            if (isCancelled && isCancelled()) {
                stop = true;
                break;
            }
            const std::string_view name = walker.name();
            if (ownName(name, !inVersions && walker.depth() == 0)) {
                walker.skipDescendants();
                continue;
            }
            key.clear();
            appendMatchKey(name, key);
            // A folder whose name does not match is still descended into, since names below it
            // may.
            if (key.find(wanted) == std::string::npos) continue;
            std::string path(walker.relativePath());
            // The copy is walked first, so a path also held by versions keeps its hit from the
            // copy.
            if (found.contains(path)) continue;
            hits.push_back({path, walker.isDirectory(), inVersions});
            found.insert(std::move(path));
            if (hits.size() >= limit) stop = true;
        }
    };

    // Opens the copy a second time because the walker takes its descriptor, while `copy` is still
    // needed for the run folders.
    walk(Fd(fs_, fs_.openDirectory(copy.get(), ".", false)), false);
    if (stop) return hits;
    const std::vector<std::string> runNames = runsIn(copy.get());
    if (runNames.empty()) return hits;
    Fd versionsFd(fs_, fs_.openDirectory(copy.get(), reserved::versionsName.data(), false));
    for (const auto& run : runNames) {
        if (stop || !versionsFd.valid()) break;
        walk(Fd(fs_, fs_.openDirectory(versionsFd.get(), run.c_str(), false)), true);
    }
    return hits;
}

bool CopyCatalog::isCopyFolder(FileSystem& fs, const std::filesystem::path& folder) {
    Fd fd(fs, fs.openDirectory(AT_FDCWD, folder.c_str(), true));
    return fd.valid() && TargetMarker::contentsOfAt(fs, fd.get()).has_value();
}

std::optional<Uuid> CopyCatalog::copyOwner(FileSystem& fs, const std::filesystem::path& folder) {
    Fd fd(fs, fs.openDirectory(AT_FDCWD, folder.c_str(), true));
    if (!fd.valid()) return std::nullopt;
    const auto marker = TargetMarker::contentsOfAt(fs, fd.get());
    return marker ? std::optional<Uuid>(marker->jobID) : std::nullopt;
}

}  // namespace vek
