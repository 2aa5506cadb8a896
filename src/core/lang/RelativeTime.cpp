// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/lang/RelativeTime.h"

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>

namespace vek {

namespace {

struct Span {
    double offset;
    URelativeDateTimeUnit unit;
};

// Whole units, counted toward zero, so that 59 minutes reads as minutes and 25 hours as a day.
Span spanOf(std::int64_t seconds) {
    const std::int64_t magnitude = seconds < 0 ? -seconds : seconds;
    const double sign = seconds < 0 ? -1.0 : 1.0;
    constexpr std::int64_t minute = 60, hour = 60 * minute, day = 24 * hour;
    auto in = [&](std::int64_t unit) { return sign * static_cast<double>(magnitude / unit); };
    if (magnitude < minute) return {in(1), UDAT_REL_UNIT_SECOND};
    if (magnitude < hour) return {in(minute), UDAT_REL_UNIT_MINUTE};
    if (magnitude < day) return {in(hour), UDAT_REL_UNIT_HOUR};
    if (magnitude < 7 * day) return {in(day), UDAT_REL_UNIT_DAY};
    if (magnitude < 30 * day) return {in(7 * day), UDAT_REL_UNIT_WEEK};
    if (magnitude < 365 * day) return {in(30 * day), UDAT_REL_UNIT_MONTH};
    return {in(365 * day), UDAT_REL_UNIT_YEAR};
}

}  // namespace

std::string relativeTime(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now,
                         std::string_view locale, TextPlace place) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(date - now).count();
    const Span span = spanOf(seconds);

    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale(std::string(locale).c_str());
    // Full unit names; a capital only where the text begins a line, so that one line never reads
    // "Hôm kia: …" above another's "tuần trước: …".
    const UDisplayContext capitals = place == TextPlace::lineStart ? UDISPCTX_CAPITALIZATION_FOR_BEGINNING_OF_SENTENCE
                                                                   : UDISPCTX_CAPITALIZATION_NONE;
    icu::RelativeDateTimeFormatter formatter(icuLocale, nullptr, UDAT_STYLE_LONG, capitals, status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString text;
    // format() (unlike formatNumeric()) prefers the named form: "yesterday", "now", "last week".
    formatter.format(span.offset, span.unit, text, status);
    if (U_FAILURE(status)) return {};
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace vek
