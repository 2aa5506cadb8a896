// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/Uuid.h"
#include "core/fs/DriveIdentity.h"
#include "core/job/JobTime.h"
#include "core/job/Schedule.h"

namespace vek {

struct BackupJob {
    Uuid id = Uuid::random();
    std::filesystem::path source;
    std::filesystem::path destination;
    Schedule schedule = Schedule::daily;
    bool mirrorDeletions = false;
    // A copy replaced by a run is kept among the older versions in the copy folder.
    bool keepVersions = true;
    // Patterns of what the copy leaves out, one a line as the user wrote them (comments included).
    // None: never chosen; an empty list: chosen to leave nothing out. Both leave nothing out.
    std::optional<std::vector<std::string>> leaveOut;
    // Regular files larger than this many bytes are left out too, wherever they are; none: no limit.
    std::optional<std::int64_t> leaveOutLargerThan;
    std::optional<TimePoint> lastRun;
    std::optional<std::string> lastResult;
    std::optional<bool> lastSuccess;
    // The drive the copy was last made on; none before the first copy (and in lists from before
    // drives were remembered).
    std::optional<DriveIdentity> drive;
    // When the run that first found the job's drive keeps no permissions finished: the card says so
    // after that run, once for the job, since the drive's own words reach the user only in the details.
    std::optional<TimePoint> permissionsLostAt;

    // The source folder's own name.
    std::string name() const;
    // destination / name: the folder that holds the copy.
    std::filesystem::path target() const;
    bool isDue(TimePoint now = Clock::now()) const;
    // Whether a copy has been made before, so that the destination must hold it.
    bool copyMadeBefore() const { return drive.has_value() || lastSuccess == true; }

    friend bool operator==(const BackupJob&, const BackupJob&) = default;
};

}  // namespace vek
