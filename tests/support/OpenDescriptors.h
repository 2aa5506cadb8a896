// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <filesystem>
#include <iterator>

namespace vek::test {

// Descriptors the process holds open now, read from the kernel's own list: it counts every open
// whatever closes it, so a test can bound what a walk holds and find what it leaves behind.
inline std::size_t openDescriptors() {
    // The listing's own descriptor is counted too, the same in every call.
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

}  // namespace vek::test
