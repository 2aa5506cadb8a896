// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/mirror/TrashOwner.h"

#include <unistd.h>

#include "core/fs/UserDataDir.h"

namespace vek {

TrashOwner TrashOwner::ofThisProcess() { return {userDataDir(), ::getuid()}; }

}  // namespace vek
