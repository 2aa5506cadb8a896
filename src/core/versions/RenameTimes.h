// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

#include "core/fs/FileSystem.h"

namespace vek {

// Some drivers (fusefat among them) give a file the current time when it is renamed, so the time a
// copy was given under its temporary name is lost and every later run takes the copy for changed.
// The copies of a run tell whether the target's drive is such a one: the first rename whose file
// kept its time while the rename itself happened at another time settles it for the run, and from
// then on nothing more is read. On a drive that resets times, each copy gets its times again after
// the rename.
class RenameTimes {
public:
    // After the copy of `source` was renamed to `name` in `dirfd`. Failures are ignored, like any
    // failure to set a copy's time.
    void afterRename(FileSystem& fs, int dirfd, const char* name, const struct stat& source);

private:
    enum class Drive { unknown, keepsTimes, resetsTimes };
    Drive drive_ = Drive::unknown;
};

}  // namespace vek
