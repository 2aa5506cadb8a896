// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/updater/BuildInfo.h"

#include "app/AppInfo.h"

namespace vek {

// Fills BuildInfo by position from compile-time macros, so the order here must follow the struct's
// declaration.
BuildInfo buildInfo() {
    return {QStringLiteral(VEK_APP_NAME), QStringLiteral(VEK_APP_VERSION), QStringLiteral(VEK_APP_BUILD),
            QStringLiteral(VEK_UPDATE_FEED_URL), QStringLiteral(VEK_UPDATE_PUBLIC_KEY)};
}

}  // namespace vek
