// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vek {

// The user's language choice: follow the system, or one of the two languages the interface speaks.
enum class AppLanguage { system, vi, en };

// In the order the language menu lists them.
inline constexpr std::array<AppLanguage, 3> kAllAppLanguages = {AppLanguage::system, AppLanguage::vi, AppLanguage::en};

// The stored form: "system", "vi" or "en".
std::string_view appLanguageId(AppLanguage language);
// Exactly the three stored forms; anything else is no choice.
std::optional<AppLanguage> appLanguageFromId(std::string_view id);
// "Tiếng Việt" and "English" are shown as written in every language; only the system row is translated.
std::string appLanguageTitle(AppLanguage language);

// The system's language reduced to the two the interface speaks: "vi" when the first preferred
// language starts with "vi" (case-sensitive), "en" for anything else or an empty list.
std::string systemCode(const std::vector<std::string>& preferredLanguages);

}  // namespace vek
