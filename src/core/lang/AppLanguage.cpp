// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/lang/AppLanguage.h"

#include "core/lang/Translate.h"

namespace vek {

// Maps the language choice to its stored id and back, gives its menu title, and picks a code from
// the system's languages. Reading an id tries kAllAppLanguages through appLanguageId(), so a new
// language is read back only if it is in that array too.
std::string_view appLanguageId(AppLanguage language) {
    switch (language) {
        case AppLanguage::system: return "system";
        case AppLanguage::vi: return "vi";
        case AppLanguage::en: return "en";
    }
    // Reached only by a value that is none of the enumerators.
    return "system";
}

std::optional<AppLanguage> appLanguageFromId(std::string_view id) {
    for (AppLanguage language : kAllAppLanguages)
        if (appLanguageId(language) == id) return language;
    return std::nullopt;
}

std::string appLanguageTitle(AppLanguage language) {
    switch (language) {
        case AppLanguage::system: return L("Theo hệ thống");
        case AppLanguage::vi: return "Tiếng Việt";
        case AppLanguage::en: return "English";
    }
    return {};
}

std::string systemCode(const std::vector<std::string>& preferredLanguages) {
    if (preferredLanguages.empty()) return "en";
    return preferredLanguages.front().starts_with("vi") ? "vi" : "en";
}

}  // namespace vek
