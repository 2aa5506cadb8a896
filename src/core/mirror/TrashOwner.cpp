// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/mirror/TrashOwner.h"

#include <unistd.h>

#include "core/fs/UserDataDir.h"

namespace vek {

// Pairs a data folder with the process's real uid; an empty folder argument falls back to the one
// userDataDir() gives.
TrashOwner TrashOwner::ofThisProcess() { return {userDataDir(), ::getuid()}; }

TrashOwner TrashOwner::ofThisProcess(const std::filesystem::path& dataHome) {
    return dataHome.empty() ? ofThisProcess() : TrashOwner{dataHome, ::getuid()};
}

}  // namespace vek
