// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "core/copy/CaseTwins.h"
#include "core/copy/OrderedResults.h"
#include "core/fs/Fd.h"
#include "core/job/JobTime.h"

namespace vek {

struct CopyWriting;

// One file the walk found new or changed, from the walk's decision to the outcome of its write. The
// write may run on a copy worker: it takes folders of its own and the walk's clock reading, and hands
// back only codes and numbers, which the walk's thread turns into the report in the order it listed
// them. The walk's thread fills the first half before the write, the write the second half; neither
// touches the other's half while a worker has the file.
struct FileCopy final : OrderedTask {
    enum class Outcome { notRun, vanished, failed, failedName, changed, noRoom, copied };
    // The folder and its copy's, which the walk's thread opens again for the workers' writes, so that
    // the walk may close its own and move on.
    struct Folders {
        Fd source;
        Fd target;
    };

    // What the walk's thread gives the write.
    CopyWriting* writing = nullptr;          // all a worker may touch besides this file's copy
    std::shared_ptr<const Folders> folders;  // empty when the walk's thread writes it
    int sourceDir = -1;
    int targetDir = -1;
    std::string name;
    std::string relativePath;
    CaseTwins::Entry entry;
    bool noCopyYet = false;
    bool provisionalCopy = false;  // the copy it replaces carries a provisional time
    TimePoint now;

    // What the write hands back.
    Outcome outcome = Outcome::notRun;
    int error = 0;
    struct stat before {};
    bool settled = true;
    std::string temp;  // the name a replacement waits under; empty for a new copy, named in place

    // The write on a copy worker (or on the walk's thread, for a file no worker took), unless the
    // walk's thread told the workers to start nothing more: then it is left as never written.
    void run() override;
    void answer(Outcome what, int why = 0) {
        outcome = what;
        error = why;
        if (what != Outcome::copied) temp.clear();
    }
};

}  // namespace vek
