// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/FormatBytes.h"

#include <charconv>

#include "core/lang/Lang.h"

namespace vek {

namespace {

std::string withSeparators(std::string digits, char decimal, char grouping) {
    auto dot = digits.find('.');
    std::string whole = digits.substr(0, dot);
    std::string frac = dot == std::string::npos ? "" : digits.substr(dot + 1);
    std::string grouped;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0) grouped += grouping;
        grouped += whole[i];
    }
    if (!frac.empty()) grouped += decimal + frac;
    return grouped;
}

}  // namespace

std::string formatBytes(std::int64_t bytes) { return formatBytes(bytes, Lang::shared().locale()); }

std::string formatBytes(std::int64_t bytes, std::string_view locale) {
    const bool vi = locale.starts_with("vi");
    const char decimal = vi ? ',' : '.';
    const char grouping = vi ? '.' : ',';
    const bool negative = bytes < 0;
    // Magnitude as unsigned so that the most negative value does not overflow.
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
    std::string sign = negative ? "-" : "";

    if (magnitude < 1000) {
        std::string unit = vi ? "byte" : (magnitude == 1 ? "byte" : "bytes");
        return sign + withSeparators(std::to_string(magnitude), decimal, grouping) + " " + unit;
    }
    static const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(magnitude) / 1000.0;
    int unit = 0;
    while (value >= 999.95 && unit < 5) {
        value /= 1000.0;
        ++unit;
    }
    // One decimal for KB and MB, two from GB on, trailing zeros dropped.
    int decimals = unit < 2 ? 1 : 2;
    // to_chars writes the C locale's form whatever locale the process runs in; the locale's own
    // separators are put in below.
    char buffer[64];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    std::string text(buffer, written.ptr);
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return sign + withSeparators(text, decimal, grouping) + " " + units[unit];
}

}  // namespace vek
