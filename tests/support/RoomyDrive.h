// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/statfs.h>

#include "core/fs/ForwardingFileSystem.h"

namespace vek::test {

// The real file system, with room to spare whatever the disk under the tests holds, so that no older
// version ever gives way for room.
class RoomyDrive final : public ForwardingFileSystem {
public:
    int statFileSystem(int fd, struct statfs& st) override {
        const int r = ForwardingFileSystem::statFileSystem(fd, st);
        st.f_frsize = 4096;
        st.f_blocks = 1ull << 28;
        st.f_bavail = st.f_bfree = 1ull << 27;
        return r;
    }
};

}  // namespace vek::test
