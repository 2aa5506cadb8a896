// SPDX-License-Identifier: GPL-3.0-or-later
// The slow drive of a tool built without libfuse3: the benchmark's row says why it has no figure.
#include "SlowDrive.h"

namespace vek::bench {

struct SlowDrive::Shown {};

SlowDrive::SlowDrive(const std::filesystem::path& folder, const std::filesystem::path& mountPoint) {
    setUp(folder, mountPoint);
}

SlowDrive::~SlowDrive() { release(); }

void SlowDrive::setUp(const std::filesystem::path&, const std::filesystem::path&) {
    throw Unavailable("built without libfuse3: configure with -DVEK_BENCH_SLOW_DRIVE=ON");
}

void SlowDrive::release() noexcept {}

}  // namespace vek::bench
