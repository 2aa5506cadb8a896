// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "core/job/BackupJob.h"
#include "core/lang/Lang.h"
#include "support/LoopMount.h"
#include "support/TempDir.h"

namespace vek::test {

// What a test on a real drive starts from: a drive of `kind` (see LoopMount), the Vietnamese texts
// in effect, and a job from a fresh "Docs" folder to the drive. Tests over several kinds take it
// through DriveJobTest below.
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

// A test run over drive kinds: `mount`, `dir` and `job` are a DriveJob's for the kind the parameter
// names (the parameter itself, or its `kind`), made before the test, which skips when the drive did
// not mount.
template <class Param>
class DriveJobTest : public ::testing::TestWithParam<Param> {
protected:
    DriveJobTest() : drive_(kindOf(this->GetParam())) {}
    void SetUp() override {
        if (!mount.mounted()) GTEST_SKIP() << mount.skipReason();
    }

private:
    static DriveKind kindOf(DriveKind kind) { return kind; }
    template <class P>
    static DriveKind kindOf(const P& param) {
        return param.kind;
    }

    DriveJob drive_;

protected:
    LoopMount& mount = drive_.mount;
    TempDir& dir = drive_.dir;
    BackupJob& job = drive_.job;
};

}  // namespace vek::test
