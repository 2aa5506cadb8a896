// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/job/BackupJob.h"

namespace vek {

std::string BackupJob::name() const {
    std::filesystem::path p = source;
    while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    return p.filename().string();
}

std::filesystem::path BackupJob::target() const { return destination / name(); }

namespace {
// Due jobs are looked for once a minute. Without a minute of slack a job would become due just after
// a tick and wait for the next one, drifting a minute later with every interval.
constexpr double kDueSlackSeconds = 60;
}  // namespace

bool BackupJob::isDue(TimePoint now) const {
    auto interval = scheduleInterval(schedule);
    if (!interval) return false;
    if (!lastRun) return true;
    double elapsed = std::chrono::duration<double>(now - *lastRun).count();
    return elapsed >= *interval - kDueSlackSeconds;
}

}  // namespace vek
