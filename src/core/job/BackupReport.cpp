// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/job/BackupReport.h"

namespace vek {

// Copies each path and reason into the report, so callers may pass views of temporary buffers;
// failures are listed without a cap.
void BackupReport::addFailure(std::string_view path, std::string_view reason) {
    failed.push_back({std::string(path), std::string(reason)});
}

void BackupReport::addPassedOver(std::string_view path, PassedOver::Kind kind) {
    ++passedOverCount;
    if (passedOver.size() < kMaxPassedOverListed) passedOver.push_back({std::string(path), kind});
}

}  // namespace vek
