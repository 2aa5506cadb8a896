// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/updater/BundleInfo.h"

#include "app/AppInfo.h"

namespace vek {

// Builds a new map on each call from the same five macros as buildInfo(), so the two agree as long
// as both are compiled with the same definitions.
QVariantMap bundleInfo() {
    return {
        {QStringLiteral("CFBundleName"), QStringLiteral(VEK_APP_NAME)},
        {QStringLiteral("CFBundleShortVersionString"), QStringLiteral(VEK_APP_VERSION)},
        {QStringLiteral("CFBundleVersion"), QStringLiteral(VEK_APP_BUILD)},
        {QStringLiteral("VekUpdateFeedURL"), QStringLiteral(VEK_UPDATE_FEED_URL)},
        {QStringLiteral("VekUpdatePublicKey"), QStringLiteral(VEK_UPDATE_PUBLIC_KEY)},
    };
}

}  // namespace vek
