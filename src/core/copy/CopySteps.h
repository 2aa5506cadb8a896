// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/copy/CaseTwins.h"
#include "core/copy/CopyCommits.h"
#include "core/copy/CopyReportSink.h"
#include "core/copy/CopyTimesRecord.h"
#include "core/copy/CopyWrite.h"
#include "core/copy/FileCopy.h"
#include "core/copy/KindChanges.h"
#include "core/copy/OrderedResults.h"
#include "core/copy/PendingCopies.h"
#include "core/fs/DestinationTimes.h"
#include "core/fs/DirChain.h"
#include "core/fs/FileSystem.h"
#include "core/job/BackupReport.h"
#include "core/job/RunCounters.h"
#include "core/job/RunHooks.h"
#include "core/versions/Versions.h"
#include "core/walk/TreeWalker.h"

namespace vek {

// The copy's side of the walk, on the walk's thread: for each file the walk lists, the decision, then
// its write on this thread or on a copy worker, whose outcomes it takes back in the walk's order for
// the report's sink; for each folder, the test of a name the drive takes for an earlier one. A full
// drive sends the rest of the run back to this thread, which alone makes room. Every member is called
// on the walk's thread.
class CopySteps {
public:
    struct Parts {
        FileSystem& fs;
        DirChain& target;  // the copy's folders, following the walk
        BackupReport& report;
        DestinationTimes& times;
        PendingCopies& pending;
        KindChanges& kinds;
        Versions& versions;  // gives way, the oldest run first, when a copy lacks room
        const RunHooks::IsCancelled& isCancelled;
        const RunHooks::Now& now;
        CopyWriting& writing;
        CaseTwins& twins;
        CopyCommits& commits;
        CopyReportSink& sink;
        CopyTimesRecord* timesRecord = nullptr;  // on a drive that keeps no times only
        RunCounters* counters = nullptr;
    };
    // `workers`: the copy workers' threads, started here; 1 starts none, and this thread writes.
    CopySteps(const Parts& parts, unsigned workers);
    // Waits for the writes under way and removes what was written and never committed.
    ~CopySteps();
    CopySteps(const CopySteps&) = delete;
    CopySteps& operator=(const CopySteps&) = delete;

    // `fresh`: the run has just made the entry's copy folder, so the file has no copy there yet.
    void fileStep(TreeWalker& walk, bool fresh);
    // Before a folder of the walk is entered, `parentDir` its copy's folder: false when the drive
    // takes its name for a file or folder put in place before it in the same folder. Then the two
    // would be one on the drive, the later one's files mixed into the earlier's copy: it is listed
    // instead, and nothing in it is walked.
    bool folderStep(const TreeWalker& walk, int parentDir);

    // Reports every write still under way, in the walk's order: before anything else reaches the
    // report, and at the end of the walk.
    void drain();
    // An entry the walk could not read: the user is told, as for a file that could not be copied.
    void unreadable(std::string_view relativePath, int error);
    void unreadableFolder(std::string_view relativePath, int error);

    // Whether any write went to the workers, which may have seen a cancel the walk did not.
    bool postedAny() const { return results_ && results_->postedAny(); }
    // The run was cancelled while the walk waited for the workers: it stops without their outcomes.
    bool cancelled() const { return results_ && results_->cancelled(); }

private:
    void drainIfWaiting(const CaseTwins::Entry& entry);
    void takePermissions(int targetDir, const char* name, mode_t sourceMode);
    bool foldersFor(const TreeWalker& walk, int sourceDir, int targetDir, FileCopy& copy);
    void takeBackWithinBound();
    bool giveBackLaterWrites();
    void apply(FileCopy& copy);
    void writeHere(FileCopy& copy);
    bool freeRoom(bool& committed);
    void fail(const TreeWalker& walk, int error);
    void failWritingName(const TreeWalker& walk, int error);
    void record(const TreeWalker& walk, const std::string& why);

    // A few files a worker, and a bound on their bytes: enough to keep every worker busy, little for
    // a cancelled run to wait on or a full drive to have taken on.
    static constexpr std::size_t kFilesPerWorker = 16;
    static constexpr std::int64_t kMaxInFlightBytes = std::int64_t{64} << 20;

    Parts parts_;
    bool permissionsIgnored_ = false;
    std::optional<OrderedResults<FileCopy>> results_;  // with the copy workers only
    bool serial_ = false;                              // the drive filled up: no more writes on the workers
    std::shared_ptr<const FileCopy::Folders> folders_;
    std::uint64_t foldersSerial_ = 0;
    std::size_t foldersDepth_ = 0;
};

}  // namespace vek
