// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/lang/Lang.h"

#include <nlohmann/json.hpp>

namespace vek {

// Generated at build time from resources/lang/en.json and vi.json.
std::string_view embeddedEnglishTable();
std::string_view embeddedVietnameseTable();

Lang& Lang::shared() {
    // Built on the first call; if several threads arrive together, C++ makes the others wait for
    // the one building it.
    static Lang instance;
    return instance;
}

std::string Lang::code() const {
    std::lock_guard guard(lock_);
    return code_;
}

std::string localeForCode(std::string_view code) { return code == "vi" ? "vi_VN" : "en_US"; }

// code() has released the lock by the time it returns its copy. Holding the lock here as well
// could deadlock, since one thread cannot take a std::mutex twice.
std::string Lang::locale() const { return localeForCode(code()); }

std::string Lang::translate(std::string_view key) const {
    std::lock_guard guard(lock_);
    auto it = table_.find(std::string(key));
    // A copy, made while the lock is held: a reference into the table could dangle after the next
    // install().
    return it != table_.end() ? it->second : std::string(key);
}

std::optional<std::string> Lang::table(std::string_view key) const {
    std::lock_guard guard(lock_);
    auto it = table_.find(std::string(key));
    if (it == table_.end()) return std::nullopt;
    return it->second;
}

void Lang::install(std::string code, TranslationTable table) {
    std::lock_guard guard(lock_);
    code_ = std::move(code);
    table_ = std::move(table);
}

std::optional<TranslationTable> builtinTable(std::string_view code) {
    if (code == "en") return parseTranslationTable(embeddedEnglishTable());
    if (code == "vi") return parseTranslationTable(embeddedVietnameseTable());
    return std::nullopt;
}

std::optional<TranslationTable> parseTranslationTable(std::string_view text) {
    // With exceptions off, broken JSON comes back as a discarded value, which is no object and so
    // gives none below.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    TranslationTable table;
    for (auto& [key, value] : json.items()) {
        // One nested or non-text value refuses the whole table, not just its key.
        if (!value.is_string()) return std::nullopt;
        table.emplace(key, value.get<std::string>());
    }
    return table;
}

}  // namespace vek
