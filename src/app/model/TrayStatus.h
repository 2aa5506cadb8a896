// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "core/job/BackupJob.h"

namespace vek {

// What the tray icon shows: which of its three pictures, and the text of its tooltip.
struct TrayStatus {
    enum class Look { idle, running, attention };
    Look look = Look::idle;
    QString toolTip;

    friend bool operator==(const TrayStatus&, const TrayStatus&) = default;
};

// The tray's state from the controller's: running shows the job and its progress line; otherwise
// the most recent result, and the attention picture when a job's last run failed or `needsAttention`
// says so (the shell's hook for rules of its own, such as a job left too long without a backup).
// The failed job's result is the one told then. Texts are in the language in effect.
TrayStatus trayStatus(const std::vector<BackupJob>& jobs, const std::optional<Uuid>& running,
                      const QString& runningInfo, bool needsAttention = false);

}  // namespace vek
