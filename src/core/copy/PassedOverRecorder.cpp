// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/PassedOverRecorder.h"

#include "core/base/ReservedNames.h"

namespace vek {

// Sorts entries by the file type bits of their mode and reports them through a callback, which
// drops excluded names before any kind is worked out.
PassedOver::Kind passedOverKind(mode_t mode) {
    if (S_ISLNK(mode)) return PassedOver::Kind::symbolicLink;
    if (S_ISFIFO(mode)) return PassedOver::Kind::fifo;
    if (S_ISSOCK(mode)) return PassedOver::Kind::socket;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return PassedOver::Kind::device;
    return PassedOver::Kind::other;
}

TreeWalker::OtherCallback passedOverRecorder(BackupReport& report) {
    // The report is captured by reference, so it must outlive the returned callback.
    return [&report](std::string_view relativePath, std::string_view name, mode_t mode) {
        if (reserved::isExcludedName(name)) return;
        report.addPassedOver(relativePath, passedOverKind(mode));
    };
}

}  // namespace vek
