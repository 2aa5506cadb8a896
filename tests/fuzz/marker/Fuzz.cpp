// SPDX-License-Identifier: GPL-3.0-or-later
// The copy folder's marker file on any bytes; a marker that was read is written back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/job/TargetMarker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto marker = vek::TargetMarker::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (marker && vek::TargetMarker::parse(marker->text()) != marker) std::abort();
    return 0;
}
