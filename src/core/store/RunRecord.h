// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/job/BackupJob.h"
#include "core/job/BackupReport.h"
#include "core/job/FailedItem.h"

namespace vek {

// One finished run as the history keeps it: when it ended, how it was started, the line the job
// showed for it, and either the engine's report (its counts, the mirror outcome, the failed entries,
// what was passed over and the older versions of the copies) or the text of the error that stopped it.
struct RunRecord {
    // Failed and passed-over entries kept per run; beyond this only their counts are.
    static constexpr std::size_t kMaxListed = 1000;

    struct Report {
        std::int64_t scanned = 0;
        std::int64_t copied = 0;
        std::int64_t copiedBytes = 0;
        bool mirrorOn = false;  // the job mirrored deletions in this run
        std::int64_t removed = 0;
        std::int64_t keptNotTrashed = 0;
        std::int64_t keptNoTrash = 0;  // of those, kept for want of a Trash on their drive
        std::optional<MirrorSkip> mirrorSkip;
        std::vector<FailedItem> failed;
        std::int64_t failedCount = 0;
        std::vector<PassedOver> passedOver;
        std::int64_t passedOverCount = 0;
        VersionsReport versions;   // the older versions of the copies: kept and removed by the run, held after it
        std::int64_t leftOut = 0;  // entries the job's patterns or cache tags left out
        std::vector<LeftOutItem> leftOutItems;  // those of them listed, with what left each out
        std::int64_t topEntries = 0;            // the entries at the top of the source, when some were left out
        std::int64_t topLeftOut = 0;            // of those, left out
        DriveShortfalls driveShortfalls;        // what the copy's drive did not keep

        friend bool operator==(const Report&, const Report&) = default;
    };

    // What the line records. Lines written before restores existed have none and are runs.
    enum class Kind { run, restore };

    TimePoint finishedAt;
    bool automatic = false;
    std::string result;  // the job's result line, in the language of that moment
    bool success = false;
    std::optional<Report> report;  // none: the run raised `result` as its error, or a restore
    std::optional<Kind> kind;

    bool isRestore() const { return kind == Kind::restore; }
    // Any run that returned a report made a backup, whatever went wrong in it; a restore never does.
    bool madeBackup() const { return report.has_value() && !isRestore(); }

    friend bool operator==(const RunRecord&, const RunRecord&) = default;
};

// A run that returned `report`; its failed and passed-over entries are cut to kMaxListed.
RunRecord runRecord(TimePoint finishedAt, bool automatic, bool mirrorOn, const BackupReport& report, std::string result,
                    bool success);
// A run that raised an error.
RunRecord runRecord(TimePoint finishedAt, bool automatic, std::string error);

// The result line of a run that made a backup, written from its counts in the language in effect
// (the record's `result` keeps the language of its moment).
std::string resultLine(const RunRecord::Report& report);
// A restore out of the job's copy, with its summary line and, when any failed, the files it could
// not restore (cut to kMaxListed, kept in a report that holds nothing else).
RunRecord restoreRecord(TimePoint finishedAt, std::string summary, bool success,
                        const std::vector<FailedItem>& failed = {});

// One line of the history file (no line break): compact JSON. Paths that are not UTF-8 are kept
// byte for byte.
std::string encodeRunRecord(const RunRecord& record);
// None for anything that is not such a line.
std::optional<RunRecord> decodeRunRecord(std::string_view line);

}  // namespace vek
