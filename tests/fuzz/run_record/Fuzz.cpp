// SPDX-License-Identifier: GPL-3.0-or-later
// A line of the run history on any bytes; whatever is read must be written back and read again
// unchanged, or the history would change each time a job's file is trimmed.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/store/RunRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto record = vek::decodeRunRecord(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!record) return 0;
    auto again = vek::decodeRunRecord(vek::encodeRunRecord(*record));
    if (!again) std::abort();
    // The time goes through seconds as a double: equal to the microsecond, not to the nanosecond.
    if (std::chrono::abs(again->finishedAt - record->finishedAt) > std::chrono::microseconds(1)) std::abort();
    again->finishedAt = record->finishedAt;
    if (!(*again == *record)) std::abort();
    return 0;
}
