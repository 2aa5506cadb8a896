// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vek {

// One file system mounted now: where, what (a device, "//server/share", "user@host:/path") and its type.
struct MountEntry {
    std::string path;
    std::string source;
    std::string type;

    friend bool operator==(const MountEntry&, const MountEntry&) = default;
};

// The system's table of mount points (fstab) and what is mounted at this moment, as mount paths.
// A drive listed in the table leaves an empty folder behind when it is not plugged in; the two lists
// together tell that folder from the drive (see destinationPresent).
class MountTable {
public:
    virtual ~MountTable() = default;
    // The mount points the system's static table lists.
    virtual std::vector<std::string> staticMountPoints() const = 0;
    // The paths at which something is mounted now.
    virtual std::vector<std::string> currentMountPoints() const = 0;
    // The same mounts with what is mounted and its type, where known (here: unknown).
    virtual std::vector<MountEntry> currentMounts() const;
    // The folders below which the desktop mounts drives (a folder there that is no mount point is
    // not a drive, whatever its name says).
    virtual std::vector<std::string> driveRoots() const { return {}; }
};

// The system's own, read through GIO's Unix mount API each time it is asked; drives are mounted
// below /media, /run/media, /mnt and the user's gvfs folder.
const MountTable& systemMountTable();

// Fixed lists, for tests and for callers that already hold them. `mounts`, when given, tells what
// is mounted at the current points (and may list more); `roots` are the drive roots.
class FixedMountTable final : public MountTable {
public:
    FixedMountTable(std::vector<std::string> staticPoints, std::vector<std::string> current,
                    std::vector<MountEntry> mounts = {}, std::vector<std::string> roots = {})
        : static_(std::move(staticPoints)),
          current_(std::move(current)),
          mounts_(std::move(mounts)),
          roots_(std::move(roots)) {}
    std::vector<std::string> staticMountPoints() const override { return static_; }
    std::vector<std::string> currentMountPoints() const override { return current_; }
    std::vector<MountEntry> currentMounts() const override;
    std::vector<std::string> driveRoots() const override { return roots_; }

private:
    std::vector<std::string> static_;
    std::vector<std::string> current_;
    std::vector<MountEntry> mounts_;
    std::vector<std::string> roots_;
};

}  // namespace vek
