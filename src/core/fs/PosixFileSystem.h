// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/fs/FileSystem.h"

namespace vek {

// The real file system: the POSIX calls themselves, on the descriptors they are given. One for the
// whole process; everything that works through a FileSystem is handed this one unless it is a test's.
FileSystem& systemFileSystem();

}  // namespace vek
