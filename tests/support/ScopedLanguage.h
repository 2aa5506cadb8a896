// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <utility>

#include "core/lang/Lang.h"

namespace vek::test {

// Puts languages in effect for a scope, and afterwards Vietnamese with no table: the state every
// test program starts from, which the tests after this one count on whatever this one asserted.
class ScopedLanguage {
public:
    ScopedLanguage() = default;
    ScopedLanguage(std::string code, TranslationTable table) { use(std::move(code), std::move(table)); }
    ~ScopedLanguage() { Lang::shared().install("vi", {}); }
    ScopedLanguage(const ScopedLanguage&) = delete;
    ScopedLanguage& operator=(const ScopedLanguage&) = delete;

    void use(std::string code, TranslationTable table) { Lang::shared().install(std::move(code), std::move(table)); }
};

}  // namespace vek::test
