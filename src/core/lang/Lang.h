// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vek {

// Translation table: Vietnamese source text -> the text to show (English, or the Vietnamese
// wording for this desktop). A key with "#one" appended holds the form used when a count is
// exactly 1.
using TranslationTable = std::unordered_map<std::string, std::string>;

// The language state the translation functions read: the table and the effective code ("vi" or
// "en"), both guarded by one lock because the engine translates on its own thread. Which language
// is in effect is decided by the layer above, which swaps code and table together with install().
class Lang {
public:
    static Lang& shared();

    Lang() = default;
    Lang(const Lang&) = delete;
    Lang& operator=(const Lang&) = delete;

    std::string code() const;
    // "vi_VN" for "vi", "en_US" for every other code.
    std::string locale() const;

    // table[key], else key.
    std::string translate(std::string_view key) const;
    // table[key], with no fallback.
    std::optional<std::string> table(std::string_view key) const;

    // Replaces code and table in one step; translations on other threads see the old pair or the new.
    void install(std::string code, TranslationTable table);

private:
    mutable std::mutex lock_;
    TranslationTable table_;
    std::string code_ = "vi";
};

std::string localeForCode(std::string_view code);

// The tables built into the program, by language code: for "en" the English texts; for "vi" only
// the few keys whose Vietnamese names another desktop's tools, reworded for this one, or reads better
// otherwise than the key, which stays as it was stored (every other key shows as it is written). None for an unknown
// code, or when the built-in table is not a flat object of text to text.
std::optional<TranslationTable> builtinTable(std::string_view code);
// A table from its JSON text, a flat object of text to text; none for anything else.
std::optional<TranslationTable> parseTranslationTable(std::string_view text);

}  // namespace vek
