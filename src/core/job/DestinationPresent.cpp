// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/job/DestinationPresent.h"

#include <fcntl.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "core/fs/Fd.h"
#include "core/fs/MountPaths.h"
#include "core/job/TargetMarker.h"

namespace vek {

// Decides whether a job's destination is really on its drive, by setting paths against two lists:
// the static mount table and what is mounted now. Paths pass through normalMountPath before they
// are compared, so both sides have the same form. checkDrive asks destinationPresent first, then
// looks for the job's marker, and only without a matching one falls back on leftover folders, the
// remembered mount point and the drive's identity. movedDrive searches the other current mounts
// for the same drive and accepts one only with the job's marker.
bool underAbsentMountPoint(FileSystem& fs, const std::filesystem::path& path, const MountTable& mounts) {
    std::error_code ec;
    // A path that cannot be resolved comes back as written, which the first form covers.
    const std::vector<std::string> forms{normalMountPath(std::filesystem::absolute(path, ec)),
                                         normalMountPath(fs.resolvePath(path))};

    std::vector<std::string> mounted;
    bool mountedRead = false;  // only when a static mount point concerns the path
    for (const auto& point : mounts.staticMountPoints()) {
        if (point.empty() || point.front() != '/') continue;  // "none", "swap"
        const std::string mountPoint = normalMountPath(point);
        if (mountPoint == "/") continue;
        if (std::none_of(forms.begin(), forms.end(), [&](const auto& f) { return atOrBelow(f, mountPoint); })) continue;
        if (!mountedRead) {
            for (const auto& current : mounts.currentMountPoints()) mounted.push_back(normalMountPath(current));
            mountedRead = true;
        }
        // One absent mount point on the way is enough: with /mnt/a mounted and /mnt/a/b listed but
        // not mounted, a path below /mnt/a/b counts as absent.
        if (std::find(mounted.begin(), mounted.end(), mountPoint) == mounted.end()) return true;
    }
    return false;
}

std::vector<std::string> absentMountPointsInside(const std::filesystem::path& folder, const MountTable& mounts) {
    std::vector<std::string> absent;
    const std::string root = normalMountPath(folder);
    std::vector<std::string> mounted;
    bool mountedRead = false;
    for (const auto& point : mounts.staticMountPoints()) {
        if (point.empty() || point.front() != '/') continue;
        const std::string mountPoint = normalMountPath(point);
        if (mountPoint == root || !atOrBelow(mountPoint, root)) continue;
        if (!mountedRead) {
            for (const auto& current : mounts.currentMountPoints()) mounted.push_back(normalMountPath(current));
            mountedRead = true;
        }
        // Cuts the root and the slash after it: with root "/home/an" (8 characters),
        // "/home/an/usb" gives "usb" from index 9. The root "/" is itself that slash, so only 1 is
        // cut.
        if (std::find(mounted.begin(), mounted.end(), mountPoint) == mounted.end())
            absent.push_back(mountPoint.substr(root == "/" ? 1 : root.size() + 1));
    }
    return absent;
}

bool destinationPresent(FileSystem& fs, const std::filesystem::path& path, const MountTable& mounts) {
    struct stat st;
    if (fs.statPath(path, st) != 0) return false;
    return !underAbsentMountPoint(fs, path, mounts);
}

namespace {

bool isMountPoint(const std::string& path, const MountTable& mounts) {
    for (const auto& entry : mounts.currentMounts())
        if (normalMountPath(entry.path) == path) return true;
    return false;
}

// Empty, or not to be listed (a leftover folder owned by root): nothing of a drive either way.
bool emptyOrUnlistable(FileSystem& fs, const std::filesystem::path& path) {
    Fd folder(fs, fs.openDirectory(AT_FDCWD, path.c_str(), true));
    // Only a refusal of access counts: a folder that fails to open for another reason, such as not
    // existing, is not taken for a leftover.
    if (!folder.valid()) return folder.error() == -EACCES;
    std::vector<std::string> names;
    const int listed = fs.listDirectory(folder.get(), names);
    return listed == -EACCES || (listed == 0 && names.empty());
}

}  // namespace

bool leftoverDriveFolder(FileSystem& fs, const std::filesystem::path& path, const MountTable& mounts) {
    const std::string resolved = normalMountPath(fs.resolvePath(path));
    const auto entries = mounts.currentMounts();
    for (const auto& rootPath : mounts.driveRoots()) {
        const std::string root = normalMountPath(rootPath);
        if (root == "/" || root.empty() || !atOrBelow(resolved, root)) continue;
        // A drive mounted at the root itself, or anywhere between it and the folder, holds the folder.
        const bool onADrive = std::any_of(entries.begin(), entries.end(), [&](const MountEntry& e) {
            const std::string point = normalMountPath(e.path);
            // A mount at "/" fails the first test, so the system disk does not count as a drive
            // here. With root "/media", a mount at "/media/x" holds "/media/x/STICK", while one at
            // "/media/y" does not.
            return atOrBelow(point, root) && atOrBelow(resolved, point);
        });
        if (onADrive) return false;
        return emptyOrUnlistable(fs, path);
    }
    return false;
}

DriveCheck checkDrive(FileSystem& fs, const BackupJob& job, const MountTable& mounts) {
    if (!destinationPresent(fs, job.destination, mounts)) return DriveCheck::absent;
    // A matching marker settles it before the leftover and identity tests, so the copy is accepted
    // even when its drive is now mounted elsewhere.
    if (auto marker = TargetMarker::contentsOf(job.target(), fs); marker && marker->jobID == job.id)
        return DriveCheck::present;
    const bool leftover = leftoverDriveFolder(fs, job.destination, mounts);
    if (!job.copyMadeBefore()) return leftover ? DriveCheck::emptyDriveFolder : DriveCheck::present;
    if (leftover) return DriveCheck::absent;
    const std::string resolved = normalMountPath(fs.resolvePath(job.destination));
    if (job.drive) {
        // The drive's own mount point with nothing on it: an sshfs or rclone folder in the home,
        // unmounted (it unmounts itself when its server goes), or a drive's folder the desktop made.
        const std::string point = normalMountPath(job.drive->mountPoint);
        // Only a destination at or below the remembered mount point can be judged by that mount
        // being gone; one elsewhere goes on to the identity test.
        if (point != "/" && !point.empty() && atOrBelow(resolved, point)) {
            const auto entries = mounts.currentMounts();
            const bool mounted = std::any_of(entries.begin(), entries.end(),
                                             [&](const MountEntry& e) { return normalMountPath(e.path) == point; });
            if (!mounted) return DriveCheck::absent;
        }
        const auto now = identifyDrive(fs, job.destination, mounts);
        // A drive that cannot be identified is reported like a different one, not as present.
        if (!now || !sameDrive(*job.drive, *now)) return DriveCheck::otherDrive;
        return DriveCheck::present;
    }
    // A copy made before the drive was remembered: an empty folder that is no mount point cannot hold it.
    if (!isMountPoint(resolved, mounts) && emptyOrUnlistable(fs, job.destination)) return DriveCheck::otherDrive;
    return DriveCheck::present;
}

std::optional<std::filesystem::path> movedDrive(FileSystem& fs, const BackupJob& job, const MountTable& mounts) {
    if (!job.drive) return std::nullopt;
    const std::string remembered = normalMountPath(job.drive->mountPoint);
    for (const auto& entry : mounts.currentMounts()) {
        const std::string point = normalMountPath(entry.path);
        if (point.empty() || point.front() != '/' || point == remembered) continue;
        DriveIdentity there = identifyMount(fs, entry);
        // Takes over the remembered place below the mount, so that this field cannot be what sets
        // the two identities apart.
        there.within = job.drive->within;
        if (!sameDrive(*job.drive, there)) continue;
        // A changed copy of the job lets target() build the folder to look in: mount
        // "/media/x/STICK1", within "backup" and a source named "Photos" give
        // "/media/x/STICK1/backup/Photos".
        BackupJob moved = job;
        moved.destination = point;
        if (!job.drive->within.empty()) moved.destination /= job.drive->within;
        if (auto marker = TargetMarker::contentsOf(moved.target(), fs); marker && marker->jobID == job.id)
            return moved.destination;
    }
    return std::nullopt;
}

}  // namespace vek
