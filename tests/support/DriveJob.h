// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "core/engine/Records.h"
#include "core/lang/Lang.h"
#include "support/LoopMount.h"
#include "support/TempDir.h"

namespace vek::test {

// What a test on a real drive starts from: a drive of `kind` (see LoopMount), the Vietnamese texts
// in effect, and a job from a fresh "Docs" folder to the drive. A test skips when the drive did not
// mount: if (!fixture.mount.mounted()) GTEST_SKIP() << fixture.mount.skipReason();
struct DriveJob {
    explicit DriveJob(DriveKind kind, std::uint64_t sizeBytes = 64ull << 20) : mount(kind, sizeBytes) {
        Lang::shared().install("vi", {});
        job.source = dir / "Docs";
        job.destination = mount.path();
    }

    LoopMount mount;
    TempDir dir;
    BackupJob job;
};

}  // namespace vek::test
