#pragma once

#include <QVariantMap>

namespace vek {

// The application's own information, fixed when the build was configured: "CFBundleName",
// "CFBundleShortVersionString", "CFBundleVersion", "VekUpdateFeedURL" and "VekUpdatePublicKey",
// all as texts (the last two empty unless the build was configured with them).
QVariantMap bundleInfo();

}  // namespace vek
