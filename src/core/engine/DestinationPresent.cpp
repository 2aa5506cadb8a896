// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/engine/DestinationPresent.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

namespace vek {

namespace {

// An absolute path with "." and ".." resolved and no closing "/" (except the root itself).
std::string normal(const std::filesystem::path& path) {
    // lexically_normal keeps a closing "/", and the callers compare whole strings: without the
    // trimming below, "/mnt/usb/" and "/mnt/usb" would count as two different mount points.
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// A shared prefix is not enough: "/mnt/usb2" starts with "/mnt/usb" but is its neighbour, so the
// character after the prefix must be a "/". Both arguments are expected to have gone through
// normal().
bool atOrBelow(const std::string& path, const std::string& mountPoint) {
    return path.starts_with(mountPoint) && (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

}  // namespace

bool underAbsentMountPoint(FileSystem& fs, const std::filesystem::path& path, const MountTable& mounts) {
    std::error_code ec;
    // A path that cannot be resolved comes back as written, which the first form covers.
    const std::vector<std::string> forms{normal(std::filesystem::absolute(path, ec)), normal(fs.resolvePath(path))};

    std::vector<std::string> mounted;
    bool mountedRead = false;  // only when a static mount point concerns the path
    for (const auto& point : mounts.staticMountPoints()) {
        if (point.empty() || point.front() != '/') continue;  // "none", "swap"
        const std::string mountPoint = normal(point);
        if (mountPoint == "/") continue;
        // One matching form is enough: if "/home/u/backup" is a link to "/mnt/usb/b", only the
        // resolved form shows that "/mnt/usb" concerns it.
        if (std::none_of(forms.begin(), forms.end(), [&](const auto& f) { return atOrBelow(f, mountPoint); })) continue;
        if (!mountedRead) {
            for (const auto& current : mounts.currentMountPoints()) mounted.push_back(normal(current));
            mountedRead = true;
        }
        // A mounted match does not settle the answer, so the loop goes on: with "/mnt" mounted and
        // "/mnt/usb" not, a path below "/mnt/usb" still counts as absent.
        if (std::find(mounted.begin(), mounted.end(), mountPoint) == mounted.end()) return true;
    }
    return false;
}

std::vector<std::string> absentMountPointsInside(const std::filesystem::path& folder, const MountTable& mounts) {
    std::vector<std::string> absent;
    const std::string root = normal(folder);
    std::vector<std::string> mounted;
    bool mountedRead = false;
    for (const auto& point : mounts.staticMountPoints()) {
        if (point.empty() || point.front() != '/') continue;
        const std::string mountPoint = normal(point);
        if (mountPoint == root || !atOrBelow(mountPoint, root)) continue;
        if (!mountedRead) {
            for (const auto& current : mounts.currentMountPoints()) mounted.push_back(normal(current));
            mountedRead = true;
        }
        // The result drops the folder and the "/" after it: for "/home/u", an absent
        // "/home/u/disks/usb" loses 8 characters and is returned as "disks/usb".
        if (std::find(mounted.begin(), mounted.end(), mountPoint) == mounted.end())
            absent.push_back(mountPoint.substr(root == "/" ? 1 : root.size() + 1));
    }
    return absent;
}

bool destinationPresent(FileSystem& fs, const std::filesystem::path& path, const MountTable& mounts) {
    struct stat st;
    // Existence alone does not prove the drive is there, because the empty folder of an absent
    // drive passes this check too; the mount tables decide that case.
    if (fs.statPath(path, st) != 0) return false;
    return !underAbsentMountPoint(fs, path, mounts);
}

}  // namespace vek
