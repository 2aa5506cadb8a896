// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cerrno>

namespace vek {

// Whether a write was refused for room: the drive is full, or the user's quota on it is. (Its -errno.)
inline bool lacksSpace(int error) { return error == -ENOSPC || error == -EDQUOT; }

}  // namespace vek
