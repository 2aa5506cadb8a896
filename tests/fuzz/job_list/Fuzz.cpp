// SPDX-License-Identifier: GPL-3.0-or-later
// The job list decoder on any bytes; whatever it accepts must survive a save and the next start.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/store/JobCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto jobs = vek::decodeJobList(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!jobs) return 0;
    // A list read at one start and saved unchanged must be read again at the next.
    auto again = vek::decodeJobList(vek::encodeJobList(*jobs));
    if (!again || again->size() != jobs->size()) std::abort();
    for (std::size_t i = 0; i < jobs->size(); ++i) {
        const vek::BackupJob& a = (*jobs)[i];
        const vek::BackupJob& b = (*again)[i];
        if (a.id != b.id || a.source != b.source || a.destination != b.destination || a.schedule != b.schedule ||
            a.mirrorDeletions != b.mirrorDeletions || a.lastRun.has_value() != b.lastRun.has_value() ||
            a.lastResult.has_value() != b.lastResult.has_value() || a.lastSuccess != b.lastSuccess)
            std::abort();
        // What the job's card and the due check compute from the stored time.
        (void)a.isDue(vek::Clock::now());
    }
    return 0;
}
