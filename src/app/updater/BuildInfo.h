// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace vek {

// What the update checker needs to know of the running build. The feed address and its key are
// empty unless the build was configured with them.
struct BuildInfo {
    QString name;     // the application's name; its lower case is the application's id in the feed
    QString version;  // as shown to the user, "1.0.0"
    QString build;    // the build number, a whole decimal number as text
    QString feedUrl;
    QString publicKey;  // base64, Ed25519
};

// This build's own information, fixed when it was configured.
BuildInfo buildInfo();

}  // namespace vek
