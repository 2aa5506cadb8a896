// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>

#include "core/copy/CaseTwins.h"
#include "core/copy/CopyCommits.h"
#include "core/copy/CopyPass.h"
#include "core/copy/CopyReportSink.h"
#include "core/copy/CopySteps.h"
#include "core/copy/CopyTimesRecord.h"
#include "core/copy/CopyWrite.h"
#include "core/copy/KindChanges.h"
#include "core/copy/PendingCopies.h"
#include "core/copy/SettlingCopies.h"
#include "core/fs/DestinationTimes.h"
#include "core/fs/DirChain.h"
#include "core/fs/Fd.h"
#include "core/leaveout/LeaveOutFilter.h"
#include "core/versions/RenameTimes.h"
#include "core/walk/FolderReadAhead.h"
#include "core/walk/TreeWalker.h"

namespace vek {

// The copy pass of one run: every stage a file goes through, from the walk's listing to its copy's
// commit, owned here as the members below, in the order they are made.
//
// Threads, and what crosses between them:
//
//   thread        the walk's (the caller's), in run()
//   owns          the walk, the copy's folders (`copy_`), the report; in `steps_` the decision on each
//                 file (CopyDecision), the results taken back, the room made on a full drive; the
//                 report's sink (`sink_`), the commits (`commits_`), the settling copies
//   receives      the source's entries, in the walk's order
//   hands back    the report, and the CopyPassResult to the run
//
//   thread        readers, up to 8: `readAhead_` (FolderReadAhead, below core/walk)
//   owns          the batch of one folder while they read it
//   receives      each folder as the walk enters it, and the next folders to list ahead
//   hands back    the attributes of entries and of their copies, and the listings of folders ahead
//
//   thread        copy workers, up to 4: `steps_`, through OrderedResults and CopyWorkers
//   owns          the FileCopy each is running, until it is done
//   receives      a FileCopy: folders of its own, the names, the decision, the walk's clock reading;
//                 and `writing_` (CopyWriting), the only other thing a worker may touch
//   hands back    the outcome, the state the copy was made of and its temporary name, in that FileCopy
//
//   thread        the background commit's, one while a commit runs: `commits_`, through BackgroundCommit
//   owns          the batch it commits
//   receives      a full batch of new copies (never a replacement) taken out of `pending_`
//   hands back    the flush's error and the copies it could not put in place
//
//   thread        clean-up readers, up to 8: BackupEngine::cleanTempsAt (core/run), outside the pass
//   owns          its own read-ahead, over before the clean-up returns
//   receives      the call, on the walk's thread, when room is first made (Versions::removeOldest)
//   hands back    whether the clean-up removed leftovers
//
// The walk's thread alone takes every result, in the walk's order: a read-ahead's answers when the
// walk reaches the entry (it reads the entry itself where no reader has yet); a write's outcome
// before anything later reaches the report (CopySteps::drain), or once the files waiting pass their
// bound (OrderedResults); the background commit's outcome at the first copy it reports after the
// commit ended, or before it starts the next commit, the commit's failures put into the report where
// the commit started. So the report and the progress are those of one thread, whatever the number of
// readers and workers.
//
// Lifetimes follow the order of the members: each one uses only those above it, and the members
// whose threads use others (`readAhead_`, `commits_`, `steps_`) come after them, so their threads
// have ended (their destructors wait) before anything they use goes. `pending_` is given the copy
// folder's descriptor as a number before `copy_` takes the descriptor over: the chain keeps its root
// open for as long as it lives (it closes only deeper levels to bound what it holds), and every use
// of that number (the commits, the discard in ~CopySteps) ends before `copy_` goes.
class CopyPipeline {
public:
    explicit CopyPipeline(CopyPassInputs inputs);
    CopyPipeline(const CopyPipeline&) = delete;
    CopyPipeline& operator=(const CopyPipeline&) = delete;

    // Walks the source and copies what changed; once only.
    CopyPassResult run();

private:
    bool fresh(std::size_t depth) const { return depth == 0 ? in_.targetIsNew : copy_.made(depth); }
    CopyPassResult stop(std::string why);
    CopyPassResult done();

    CopyPassInputs in_;  // its descriptors taken over by `copy_` and `walk_` below
    CopyPassResult result_;
    // The copy folder itself, which a bind mount can bring inside the source.
    struct stat targetRoot_ {};
    bool targetKnown_;
    DestinationTimes times_;
    RenameTimes renameTimes_;  // shared by the reports of copies and the commits, which rename too
    PendingCopies pending_;
    Fd trashRoot_;
    Fd sourceRoot_;
    KindChanges kinds_;
    DirChain copy_;  // the copy's folders, following the walk; the copy folder's descriptor at its root
    // The walk's thread, or a reader listing a folder ahead, takes what is left out of each listing
    // before any reader reads its entries: what is left out costs its name only. (Above the
    // read-ahead, whose readers use it until they stop.)
    LeaveOutFilter leftOut_;
    std::optional<FolderReadAhead> readAhead_;
    CopyWriting writing_;
    CaseTwins twins_;
    SettlingCopies settling_;
    // The walk's thread reads it before the walk and writes it once every copy is in place; a run that
    // stops before leaves the last one, whose copies of files copied since no longer match it.
    Fd timesRoot_;
    std::optional<CopyTimesRecord> timesRecord_;
    CopyCommits commits_;
    CopyReportSink sink_;
    CopySteps steps_;
    TreeWalker walk_;
};

}  // namespace vek
