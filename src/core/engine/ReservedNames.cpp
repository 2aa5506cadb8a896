// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/engine/ReservedNames.h"

#include "core/engine/MatchKey.h"
#include "core/engine/Uuid.h"

namespace vek::reserved {

std::string newTempName() { return std::string(tempPrefix) + Uuid::random().toString(); }

bool isTempName(std::string_view name) {
    if (!name.starts_with(prefix)) return false;
    name.remove_prefix(prefix.size());
    // The part after the prefix is optional, so the prefix followed directly by a UUID counts too.
    // The rest must be a valid UUID text, which spares other names that merely begin alike.
    if (name.starts_with("tmp-")) name.remove_prefix(4);
    return Uuid::isValidText(name);
}

bool isExcludedName(std::string_view name) {
    return name == folderSettingsName || name == markerName || isTempName(name);
}

bool isVersionsName(std::string_view name) {
    if (!name.starts_with('.')) return false;
    // Compares match keys rather than raw bytes, so spellings that share a key count as the same
    // name.
    const std::string key = matchKey(name);
    return key == matchKey(versionsName) || key == matchKey(versionsIndexName) || key == matchKey(runListsName);
}

}  // namespace vek::reserved
