// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace vek {

// Whether the first `length` bytes of two open files are equal: 1 when they are, 0 when they differ,
// -errno when either cannot be read that far.
int sameContent(int a, int b, std::int64_t length);
// Whether nothing about a file changed between two looks at its attributes: its size, its
// modification time and its change time, which every write and every change of attributes moves.
bool sameSnapshot(const struct stat& a, const struct stat& b);

}  // namespace vek
