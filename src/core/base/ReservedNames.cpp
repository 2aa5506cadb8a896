// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/ReservedNames.h"

#include <unistd.h>

#include <mutex>

#include "core/base/MatchKey.h"
#include "core/base/Uuid.h"

namespace vek::reserved {

namespace {

// Makes temporary names and recognises reserved ones by their text alone. A tag kept per process
// links the two sides: newTempName writes it over the start of a fresh UUID, and isOwnTempName
// compares that same stretch.
constexpr std::size_t kTagLength = 8;

// Made again in a child after a fork: the child is another run's process.
std::string processTag() {
    static std::mutex lock;
    static pid_t pid = 0;
    static std::string tag;
    std::lock_guard guard(lock);
    // No process sees its own id as 0, so the first call always makes a tag.
    if (pid != ::getpid()) {
        pid = ::getpid();
        tag = Uuid::random().toString().substr(0, kTagLength);
    }
    return tag;
}

}  // namespace

std::string newTempName() {
    std::string uuid = Uuid::random().toString();
    // Eight digits replace the eight before the first hyphen, so the result still passes
    // isTempName.
    uuid.replace(0, kTagLength, processTag());
    return std::string(tempPrefix) + uuid;
}

bool isOwnTempName(std::string_view name) {
    if (!isTempName(name)) return false;
    name.remove_prefix(prefix.size());
    if (name.starts_with("tmp-")) name.remove_prefix(4);
    return name.substr(0, kTagLength) == processTag();
}

bool isTempName(std::string_view name) {
    if (!name.starts_with(prefix)) return false;
    name.remove_prefix(prefix.size());
    if (name.starts_with("tmp-")) name.remove_prefix(4);
    return Uuid::isValidText(name);
}

bool isExcludedName(std::string_view name) {
    return name == folderSettingsName || name == markerName || isTempName(name);
}

bool isVersionsName(std::string_view name) {
    // All four names start with a dot, so other names are spared the key building.
    if (!name.starts_with('.')) return false;
    const std::string key = matchKey(name);
    return key == matchKey(versionsName) || key == matchKey(versionsIndexName) || key == matchKey(runListsName) ||
           key == matchKey(copyTimesName);
}

}  // namespace vek::reserved
