// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/lang/Translate.h"

#include "core/lang/Lang.h"

namespace vek {

// Looks texts up in the shared Lang and fills their placeholders. Translation comes first and
// substitution second, so a percent sign inside an argument is never read as a placeholder.
// Arguments are taken strictly in order, so a translation cannot swap them.
std::string formatText(std::string_view format, const std::vector<FormatArg>& args) {
    // "%d" is written in plain decimal digits in both of our languages: numbers that need a locale
    // (sizes, dates) arrive already formatted as texts.
    std::string out;
    out.reserve(format.size() + 16);
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        char conversion = format[i + 1];
        if (conversion == '%') {
            out += '%';
            ++i;
        } else if (conversion == '@' || conversion == 'd') {
            if (next < args.size()) {
                const FormatArg& arg = args[next];
                if (auto* s = std::get_if<std::string>(&arg))
                    out += *s;
                else
                    out += std::to_string(std::get<std::int64_t>(arg));
            }
            ++next;
            ++i;
        } else {
            // Only the "%" is copied here; the next pass copies the character after it, so "5%x"
            // stays "5%x".
            out += c;
        }
    }
    return out;
}

std::string L(std::string_view key) { return Lang::shared().translate(key); }

std::string detail::translateFormatted(std::string_view key, const std::vector<FormatArg>& args) {
    return formatText(Lang::shared().translate(key), args);
}

std::string detail::translateCounted(std::string_view key, std::int64_t count, const std::vector<FormatArg>& args) {
    Lang& lang = Lang::shared();
    if (count == 1) {
        // table() answers none for a missing entry, which leads to the plain key; translate()
        // would answer the key with "#one" still on it. The count stays the first argument, so a
        // "#one" text must keep its placeholder if others follow.
        if (auto one = lang.table(std::string(key) + "#one")) return formatText(*one, args);
    }
    return translateFormatted(key, args);
}

std::string LN(std::string_view key, std::int64_t count) { return detail::translateCounted(key, count, {count}); }

}  // namespace vek
