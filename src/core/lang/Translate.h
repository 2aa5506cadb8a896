// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace vek {

// One argument of a formatted text: "%@" takes a text, "%d" an integer.
using FormatArg = std::variant<std::string, std::int64_t>;

// Substitutes "%@" and "%d" in order ("%%" is a literal percent sign). Never interprets the format
// as printf does: a missing argument leaves its placeholder empty, a mismatched one is written as
// it is, so a wrong table entry cannot crash the program.
std::string formatText(std::string_view format, const std::vector<FormatArg>& args);

namespace detail {
template <class T>
FormatArg toArg(T&& value) {
    using U = std::decay_t<T>;
    if constexpr (std::is_integral_v<U> && !std::is_same_v<U, bool>)
        return static_cast<std::int64_t>(value);
    else
        return std::string(std::string_view(value));
}
std::string translateFormatted(std::string_view key, const std::vector<FormatArg>& args);
// `args` begins with the count.
std::string translateCounted(std::string_view key, std::int64_t count, const std::vector<FormatArg>& args);
}  // namespace detail

// Translates a key (the Vietnamese text) through Lang::shared().
std::string L(std::string_view key);

// Translates, then fills the placeholders.
template <class... Args>
std::string L(std::string_view key, Args&&... args) {
    return detail::translateFormatted(key, {detail::toArg(std::forward<Args>(args))...});
}

// Count-dependent translation: a count of exactly 1 uses the key's "#one" entry when the table has one.
std::string LN(std::string_view key, std::int64_t count);

// The same, for a text with more placeholders after the count's (a size beside a number of files):
// the count fills the first, the other arguments the rest, in order.
template <class First, class... Rest>
std::string LN(std::string_view key, std::int64_t count, First&& first, Rest&&... rest) {
    return detail::translateCounted(
        key, count,
        {FormatArg(count), detail::toArg(std::forward<First>(first)), detail::toArg(std::forward<Rest>(rest))...});
}

}  // namespace vek
