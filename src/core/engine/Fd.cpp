// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/engine/Fd.h"

#include <unistd.h>

namespace vek {

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

}  // namespace vek
