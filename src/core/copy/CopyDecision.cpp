// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/CopyDecision.h"

#include <cerrno>
#include <string>

#include "core/walk/ReadAheadFolder.h"

namespace vek {

CopyDecision decideCopy(FileSystem& fs, TreeWalker& walk, int targetDir, DestinationTimes& times,
                        CopyTimesRecord* timesRecord) {
    using Verdict = CopyDecision::Verdict;
    const struct stat& listed = walk.attributes();
    const char* name = walk.cName();
    ReadAheadFolder::CopyAttributes copy;
    const auto answer = walk.copyReadAhead(copy);
    int read = answer.result;
    if (!answer.read()) {
        struct stat st;
        read = fs.stat(targetDir, name, st);
        if (read == 0) copy = {st.st_size, st.st_mtim, st.st_mode};
    }
    if (read == 0 && copy.size == listed.st_size && !timesRecord && times.same(copy.modified, listed.st_mtim))
        return {.verdict =
                    (copy.mode & 0777) != (listed.st_mode & 0777) ? Verdict::permissionsChanged : Verdict::unchanged};
    // A drive that keeps no times: the copy's says nothing, and only the record can tell.
    if (read == 0 && copy.size == listed.st_size && timesRecord) {
        struct stat held;
        if (fs.stat(targetDir, name, held) == 0 && timesRecord->vouches(std::string(walk.relativePath()), listed, held))
            return {.verdict = Verdict::unchanged};
    }
    // Made while the file may still have been written: copied again, and kept as an older version
    // only if it is not the same file after all.
    const bool provisionalCopy = read == 0 && copy.size == listed.st_size &&
                                 times.same(copy.modified, DestinationTimes::provisional(listed.st_mtim));
    return {.verdict = Verdict::copy, .noCopyYet = read == -ENOENT, .provisionalCopy = provisionalCopy};
}

}  // namespace vek
