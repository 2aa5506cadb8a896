// SPDX-License-Identifier: GPL-3.0-or-later
// The translation table loader on any bytes, and every text of a table it accepts used as the
// program uses it: looked up and filled with arguments.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/lang/Lang.h"
#include "core/lang/Translate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto table = vek::parseTranslationTable(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!table) return 0;
    vek::Lang::shared().install("en", *table);
    for (const auto& [key, text] : *table) {
        (void)vek::L(key, 3, std::string("x"));
        (void)vek::LN(key, 1);
        (void)vek::formatText(text, {});
    }
    return 0;
}
