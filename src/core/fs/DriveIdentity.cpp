// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/fs/DriveIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "core/fs/Fd.h"
#include "core/fs/MountPaths.h"

namespace vek {

namespace {

// The UUID whose link in `byUuid` leads to the block device `device`.
std::string uuidOf(FileSystem& fs, dev_t device, const std::filesystem::path& byUuid) {
    Fd folder(fs, fs.openDirectory(AT_FDCWD, byUuid.c_str(), true));
    if (!folder.valid()) return {};
    std::vector<std::string> names;
    if (fs.listDirectory(folder.get(), names) != 0) return {};
    for (const auto& name : names) {
        struct stat st;
        if (fs.statPath(byUuid / name, st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == device) return name;
    }
    return {};
}

std::string firstComponent(const std::string& within) { return within.substr(0, within.find('/')); }

// A source that says where the data is: a device, a share, a remote path.
bool namesAPlace(const std::string& source) {
    return source.find('/') != std::string::npos || source.find(':') != std::string::npos;
}

}  // namespace

std::optional<DriveIdentity> identifyDrive(FileSystem& fs, const std::filesystem::path& path, const MountTable& mounts,
                                           const std::filesystem::path& byUuid) {
    const std::string resolved = normalMountPath(fs.resolvePath(path));
    const MountEntry* holder = nullptr;
    const auto entries = mounts.currentMounts();
    std::string holderPath;
    for (const auto& entry : entries) {
        const std::string point = normalMountPath(entry.path);
        if (point.empty() || point.front() != '/' || !atOrBelow(resolved, point)) continue;
        // The last of equal mount points is the one on top.
        if (!holder || point.size() >= holderPath.size()) {
            holder = &entry;
            holderPath = point;
        }
    }
    if (!holder) return std::nullopt;
    DriveIdentity identity;
    identity.source = holder->source;
    identity.type = holder->type;
    identity.mountPoint = holderPath;
    if (resolved.size() > holderPath.size())
        identity.within = resolved.substr(holderPath == "/" ? 1 : holderPath.size() + 1);
    // A drive through FUSE names its device as the source; one through the kernel is its st_dev.
    struct stat st;
    if (holder->source.starts_with("/dev/") && fs.statPath(holder->source, st) == 0 && S_ISBLK(st.st_mode))
        identity.uuid = uuidOf(fs, st.st_rdev, byUuid);
    else if (!holder->type.starts_with("fuse") && fs.statPath(path, st) == 0)
        identity.uuid = uuidOf(fs, st.st_dev, byUuid);
    return identity;
}

DriveIdentity identifyMount(FileSystem& fs, const MountEntry& entry, const std::filesystem::path& byUuid) {
    DriveIdentity identity{{}, entry.source, entry.type, normalMountPath(entry.path), {}};
    struct stat st;
    if (entry.source.starts_with("/dev/") && fs.statPath(entry.source, st) == 0 && S_ISBLK(st.st_mode))
        identity.uuid = uuidOf(fs, st.st_rdev, byUuid);
    return identity;
}

std::optional<DriveIdentity> identifyCopyDrive(FileSystem& fs, const std::filesystem::path& target,
                                               const MountTable& mounts) {
    auto identity = identifyDrive(fs, target, mounts);
    // The copy folder itself is the job's name below the destination; a copy folder that is a mount
    // point of its own has the destination on another drive, which is not what the job remembers.
    if (!identity || identity->within.empty()) return std::nullopt;
    const std::filesystem::path within = identity->within;
    identity->within = within.has_parent_path() ? within.parent_path().string() : std::string();
    return identity;
}

bool sameDrive(const DriveIdentity& recorded, const DriveIdentity& now) {
    if (!recorded.uuid.empty() && !now.uuid.empty()) return recorded.uuid == now.uuid;
    if (recorded.source != now.source || recorded.type != now.type) return false;
    if (recorded.type == "fuse.gvfsd-fuse")
        return recorded.mountPoint == now.mountPoint && firstComponent(recorded.within) == firstComponent(now.within);
    if (!namesAPlace(recorded.source)) return recorded.mountPoint == now.mountPoint;
    return true;
}

}  // namespace vek
