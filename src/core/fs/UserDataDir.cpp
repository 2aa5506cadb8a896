// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/fs/UserDataDir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace vek {

// Finds a base folder from the environment, then the password database. A relative value such as
// `data` counts as unset; with no home found, `belowHome` comes back alone, as given.
std::filesystem::path xdgBaseDir(const char* variable, const std::filesystem::path& belowHome) {
    if (const char* xdg = std::getenv(variable); xdg && *xdg == '/') return xdg;
    std::filesystem::path home;
    if (const char* h = std::getenv("HOME"); h && *h) {
        home = h;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    return home / belowHome;
}

std::filesystem::path userDataDir() { return xdgBaseDir("XDG_DATA_HOME", ".local/share"); }

}  // namespace vek
