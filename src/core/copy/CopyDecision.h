// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/copy/CopyTimesRecord.h"
#include "core/fs/DestinationTimes.h"
#include "core/fs/FileSystem.h"
#include "core/walk/TreeWalker.h"

namespace vek {

// What the walk's thread makes of a file it listed, by its copy: the test of an unchanged file.
struct CopyDecision {
    enum class Verdict {
        unchanged,           // size and time agree as far as the drive keeps times, or the record vouches
        permissionsChanged,  // unchanged but for the permission bits, which the copy takes alone
        copy,                // new or changed: written again
    };
    Verdict verdict = Verdict::copy;
    bool noCopyYet = false;        // nothing stands at the copy's name
    bool provisionalCopy = false;  // the copy it replaces carries a provisional time
};

// Decides on the walk's current file, whose copy's folder `targetDir` is open and was there before
// the run (in a folder the run made there is nothing to compare). Reads the copy's attributes the
// read-ahead read where it did, else asks the drive. `timesRecord`: on a drive that keeps no times,
// what tells the copies of unchanged files (null elsewhere).
CopyDecision decideCopy(FileSystem& fs, TreeWalker& walk, int targetDir, DestinationTimes& times,
                        CopyTimesRecord* timesRecord);

}  // namespace vek
