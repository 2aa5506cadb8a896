// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/model/TrayStatus.h"

#include <algorithm>

#include "app/AppInfo.h"
#include "app/model/QtText.h"

namespace vek {

namespace {

const QString kAppName = QStringLiteral(VEK_APP_NAME);

// Dereferences lastResult, so the job must have one; both ways of choosing a job in trayStatus()
// check that first.
QString resultLine(const BackupJob& job) { return qs(job.name()) + QStringLiteral(": ") + qs(*job.lastResult); }

bool failed(const BackupJob& job) { return job.lastResult && job.lastSuccess == false; }

}  // namespace

TrayStatus trayStatus(const std::vector<BackupJob>& jobs, const std::optional<Uuid>& running,
                      const QString& runningInfo, bool needsAttention) {
    TrayStatus status;
    if (running) {
        auto it = std::find_if(jobs.begin(), jobs.end(), [&](const BackupJob& j) { return j.id == *running; });
        status.look = TrayStatus::Look::running;
        status.toolTip = kAppName;
        // If the running id matches no job in the list, the tooltip just goes without this line.
        if (it != jobs.end()) status.toolTip += QLatin1Char('\n') + qL("Đang sao lưu %@", it->name());
        if (!runningInfo.isEmpty()) status.toolTip += QLatin1Char('\n') + runningInfo;
        return status;
    }

    const BackupJob* told = nullptr;
    // The first failed job in list order is told, even when another job has a newer result or
    // failed later.
    auto failedJob = std::find_if(jobs.begin(), jobs.end(), failed);
    if (failedJob != jobs.end()) {
        told = &*failedJob;
    } else {
        // The most recent result of any job.
        for (const auto& job : jobs) {
            if (!job.lastResult || !job.lastRun) continue;
            // The comparison is strict, so of two jobs with the same time the earlier in the list
            // stays.
            if (!told || *job.lastRun > *told->lastRun) told = &job;
        }
    }
    // needsAttention alone changes only the picture; the tooltip still tells the most recent
    // result, which may be a success.
    status.look = failedJob != jobs.end() || needsAttention ? TrayStatus::Look::attention : TrayStatus::Look::idle;
    status.toolTip = kAppName;
    if (told) status.toolTip += QLatin1Char('\n') + resultLine(*told);
    return status;
}

}  // namespace vek
