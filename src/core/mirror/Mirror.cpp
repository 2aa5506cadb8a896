// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <sys/stat.h>

#include "core/mirror/Mirror.h"

#include "core/base/MatchKey.h"
#include "core/base/ReservedNames.h"
#include "core/leaveout/LeaveOutFilter.h"
#include "core/mirror/Trash.h"
#include "core/walk/TreeWalker.h"

namespace vek {

namespace {

// A copy folder that is itself the root of a drive holds the drive's trash folders, which no source
// has; they must never be taken for extra items.
bool isDriveTrashName(std::string_view name, uid_t uid) {
    return name == ".Trash" || name == ".Trash-" + std::to_string(uid);
}

bool isMountRoot(FileSystem& fs, int fd) {
    struct stat self, parent;
    if (fs.stat(fd, "", self) != 0 || fs.stat(fd, "..", parent) != 0) return false;
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

}  // namespace

// The guards, in this order; the first that applies ends the phase without deleting anything.
void Mirror::apply(const BackupJob& job, int targetFd, bool owned, std::int64_t scanErrors, const KeepingSet& keeping,
                   const LeaveOut& leaveOut, BackupReport& report, Versions* versions) const {
    if (scanErrors > 0) {
        report.mirrorSkip = MirrorSkip::unreadable();
        return;
    }
    if (!owned) {
        report.mirrorSkip = MirrorSkip::sharedTarget();
        return;
    }
    // Found and moved from the folder the run wrote into, never by its path again: what the path
    // names may change under the run (another job's copy renamed into its place).
    const std::vector<Extra> extras = findExtras(targetFd, keeping, leaveOut);
    std::int64_t extraCount = 0;
    for (const auto& extra : extras) extraCount += extra.files;
    if (report.scanned == 0 && extraCount > 0) {
        report.mirrorSkip = MirrorSkip::emptySource();
        return;
    }
    // A source that suddenly lacks more than it still holds looks like a failing drive or a wrong
    // folder, not like a user's deletions; a few dozen removals are always believable.
    constexpr std::int64_t kAlwaysBelievableExtras = 100;
    if (extraCount > kAlwaysBelievableExtras && extraCount > report.scanned) {
        report.mirrorSkip = MirrorSkip::tooMany(extraCount);
        return;
    }
    trash(extras, targetFd, job.target(), report, versions);
}

std::vector<Mirror::Extra> Mirror::findExtras(int targetFd, const KeepingSet& keeping, const LeaveOut& leaveOut) const {
    std::vector<Extra> extras;
    Fd fd(fs_, fs_.openDirectory(targetFd, ".", true));
    if (!fd.valid()) return extras;
    const bool driveRoot = isMountRoot(fs_, fd.get());
    // Errors are passed over: an unreadable part is never extra. Attributes are read only for an
    // entry about to be taken as extra; folders are told by the listing's types.
    TreeWalker walk(fs_, std::move(fd), {}, TreeWalker::Attributes::onDemand);
    // The copy holds what the source holds, names and cache tags alike: what the run leaves out of the
    // source is left out here the same way, so copies made before a pattern was added stay.
    LeaveOutFilter leftOut(fs_, leaveOut);
    walk.filter([&](int folderFd, std::string_view folderPath, DirectoryListing& listing) {
        leftOut.apply(folderFd, folderPath, listing);
    });
    if (walk.open() != 0) return extras;
    std::string key;
    std::size_t extraDepth = 0;  // the depth of the last extra item, while its contents are counted
    bool inExtra = false;
    while (walk.next()) {
        // A folder that vanished from the source is one item to move, but each file in it is one the
        // source lost: the guard against a mass removal and the summary count those.
        if (inExtra && walk.depth() > extraDepth) {
            if (!walk.isDirectory()) ++extras.back().files;
            continue;
        }
        if (inExtra && extras.back().files == 0) extras.back().files = 1;  // an empty folder, one item still
        inExtra = false;
        const std::string_view name = walk.name();
        if (reserved::isExcludedName(name)) continue;
        if (walk.depth() == 0 && reserved::isVersionsName(name)) {
            walk.skipDescendants();
            continue;
        }
        if (driveRoot && walk.depth() == 0 && isDriveTrashName(name, trashOwner_.uid)) {
            walk.skipDescendants();
            continue;
        }
        key.clear();
        appendMatchKey(walk.relativePath(), key);
        if (keeping.contains(key)) continue;
        if (walk.readAttributes() != 0) {
            walk.skipDescendants();
            continue;
        }
        const bool folder = S_ISDIR(walk.attributes().st_mode);
        extras.push_back({std::filesystem::path(std::string(walk.relativePath())), folder ? 0 : 1});
        if (folder) {
            inExtra = true;
            extraDepth = walk.depth();
        } else {
            walk.skipDescendants();
        }
    }
    if (inExtra && extras.back().files == 0) extras.back().files = 1;
    return extras;
}

void Mirror::trash(const std::vector<Extra>& items, int targetFd, const std::filesystem::path& targetPath,
                   BackupReport& report, Versions* versions) const {
    if (items.empty()) return;
    Trash bin(fs_, targetFd, targetPath, trashOwner_.dataHome, trashOwner_.uid);
    for (const auto& item : items) {
        const Trash::Outcome outcome = bin.move(item.relative);
        // Kept in the copy, it would stay there for good: among the older versions it is still
        // there to be had back, and gives way when the drive needs the room.
        if (outcome == Trash::Outcome::noTrash && versions && versions->moveIn(item.relative.string()) == 0) {
            report.removed += item.files;
            report.versions.movedExtras += item.files;
            continue;
        }
        countTrashed(report, outcome, item.files);
    }
}

}  // namespace vek
