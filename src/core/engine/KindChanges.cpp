// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/engine/KindChanges.h"

#include <unistd.h>

#include "core/engine/TreeWalker.h"
#include "core/engine/UserDataDir.h"

namespace vek {

std::int64_t KindChanges::files(int dirfd, const char* name) {
    struct stat st;
    if (fs_.stat(dirfd, name, st) != 0 || !S_ISDIR(st.st_mode)) return 1;
    std::int64_t count = 0;
    TreeWalker walk(fs_, Fd(fs_, fs_.openDirectory(dirfd, name, false)), {}, TreeWalker::Attributes::onDemand);
    if (walk.open() == 0)
        while (walk.next())
            if (!walk.isDirectory()) ++count;
    return count > 0 ? count : 1;
}

bool KindChanges::moveAside(int dirfd, const char* name, std::string_view relative) {
    const std::int64_t count = files(dirfd, name);
    // The home Trash lies in the user's data folder, the one the job list is kept in.
    if (!trash_) trash_.emplace(fs_, rootFd_, rootPath_, userDataDir(), ::getuid());
    const Trash::Outcome outcome = trash_->move(std::filesystem::path(std::string(relative)));
    countTrashed(report_, outcome, count);
    return outcome == Trash::Outcome::moved;
}

}  // namespace vek
