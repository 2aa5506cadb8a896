#pragma once

namespace vek {

// The application's ID on the desktop: the name of its desktop entry (without ".desktop"), by
// which desktops group its notifications and let the user configure them, and the name of its
// icon in the icon theme.
inline constexpr const char* kAppId = "org.vekbackup.VekBackup";

}  // namespace vek
