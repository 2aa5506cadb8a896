// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/fs/Fd.h"

#include "core/fs/FileSystem.h"

namespace vek {

// Releases the descriptor first, so a failed close is never repeated by the destructor.
int Fd::close() {
    const int fd = release();
    return fd >= 0 ? fs_->closeFile(fd) : 0;
}

}  // namespace vek
