// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/job/BackupReport.h"
#include "core/walk/TreeWalker.h"

namespace vek {

// What a link or special file of the source is, from its mode.
PassedOver::Kind passedOverKind(mode_t mode);

// A callback for the source walk that notes in `report` every link and special file it meets, save
// those the walk passes over by name (the marker, temporary files, folder settings).
TreeWalker::OtherCallback passedOverRecorder(BackupReport& report);

}  // namespace vek
