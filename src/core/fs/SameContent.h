// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace vek {

// Whether the first `length` bytes of two open files are equal: 1 when they are, 0 when they differ,
// -errno when either cannot be read that far.
int sameContent(int a, int b, std::int64_t length);

}  // namespace vek
