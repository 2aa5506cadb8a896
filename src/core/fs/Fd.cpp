// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/engine/Fd.h"

#include "core/engine/FileSystem.h"

namespace vek {

int Fd::close() {
    const int fd = release();
    return fd >= 0 ? fs_->closeFile(fd) : 0;
}

}  // namespace vek
