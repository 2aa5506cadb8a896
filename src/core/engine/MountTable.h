// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vek {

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
};

// The system's own, read through GIO's Unix mount API each time it is asked.
const MountTable& systemMountTable();

// Two fixed lists, for tests and for callers that already hold them.
class FixedMountTable final : public MountTable {
public:
    FixedMountTable(std::vector<std::string> staticPoints, std::vector<std::string> current)
        : static_(std::move(staticPoints)), current_(std::move(current)) {}
    std::vector<std::string> staticMountPoints() const override { return static_; }
    std::vector<std::string> currentMountPoints() const override { return current_; }

private:
    std::vector<std::string> static_;
    std::vector<std::string> current_;
};

}  // namespace vek
