// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QVariantMap>

namespace vek {

// The application's own information, fixed when the build was configured: "CFBundleName",
// "CFBundleShortVersionString", "CFBundleVersion", "VekUpdateFeedURL" and "VekUpdatePublicKey",
// all as texts (the last two empty unless the build was configured with them). The keys are the
// names of the application information format the update checker reads (its tests hand it maps of
// their own in that format), so they stay as they are.
QVariantMap bundleInfo();

}  // namespace vek
