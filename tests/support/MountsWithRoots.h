// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/fs/MountTable.h"

namespace vek::test {

// The system's mounts, with drive roots of the test's own: a /media of its own, where a folder that
// is no mount point is what an unplugged drive leaves behind.
class MountsWithRoots final : public MountTable {
public:
    explicit MountsWithRoots(std::vector<std::string> roots) : roots_(std::move(roots)) {}
    std::vector<std::string> staticMountPoints() const override { return systemMountTable().staticMountPoints(); }
    std::vector<std::string> currentMountPoints() const override { return systemMountTable().currentMountPoints(); }
    std::vector<MountEntry> currentMounts() const override { return systemMountTable().currentMounts(); }
    std::vector<std::string> driveRoots() const override { return roots_; }

private:
    std::vector<std::string> roots_;
};

}  // namespace vek::test
