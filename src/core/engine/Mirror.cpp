// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/engine/BackupEngine.h"
#include "core/engine/Trash.h"
#include "core/engine/TreeWalker.h"
#include "core/engine/UserDataDir.h"

namespace vek {

namespace {

// A copy folder that is itself the root of a drive holds the drive's trash folders, which no source
// has; they must never be taken for extra items.
bool isDriveTrashName(std::string_view name) {
    return name == ".Trash" || name == ".Trash-" + std::to_string(::getuid());
}

bool isMountRoot(FileSystem& fs, int fd) {
    struct stat self, parent;
    if (fs.stat(fd, "", self) != 0 || fs.stat(fd, "..", parent) != 0) return false;
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

}  // namespace

std::vector<std::filesystem::path> BackupEngine::findExtras(const std::filesystem::path& target,
                                                            const KeepingSet& keeping) const {
    std::vector<std::filesystem::path> extras;
    int fd = fs_.openDirectory(AT_FDCWD, target.c_str(), false);
    if (fd < 0) return extras;
    const bool driveRoot = isMountRoot(fs_, fd);
    // Errors are passed over: an unreadable part is never extra. Attributes are read only for an
    // entry about to be taken as extra; folders are told by the listing's types.
    TreeWalker walk(fs_, Fd(fd), {}, TreeWalker::Attributes::onDemand);
    if (walk.open() != 0) return extras;
    std::string key;
    while (walk.next()) {
        const std::string_view name = walk.name();
        if (isExcludedName(name)) continue;
        if (driveRoot && walk.depth() == 0 && isDriveTrashName(name)) {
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
        extras.push_back(target / std::string(walk.relativePath()));
        walk.skipDescendants();
    }
    return extras;
}

std::pair<std::int64_t, std::int64_t> BackupEngine::trash(const std::vector<std::filesystem::path>& items,
                                                          const std::filesystem::path& within) const {
    if (items.empty()) return {0, 0};
    int fd = fs_.openDirectory(AT_FDCWD, within.c_str(), false);
    if (fd < 0) return {0, static_cast<std::int64_t>(items.size())};
    Fd guard(fd);
    // The home Trash lies in the user's data folder, the one the job list is kept in.
    Trash bin(fs_, fd, within, userDataDir(), ::getuid());
    std::int64_t removed = 0, kept = 0;
    for (const auto& item : items) {
        if (bin.move(item.lexically_relative(within)))
            ++removed;
        else
            ++kept;
    }
    return {removed, kept};
}

}  // namespace vek
