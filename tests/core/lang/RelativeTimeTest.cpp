// SPDX-License-Identifier: GPL-3.0-or-later
// Relative dates through ICU, in both languages, at the edges where the unit changes. The words are
// ICU's, and a newer ICU may word a date otherwise ("last week", "1 week ago"): what is ours, and
// tested here, is which unit and which number a date is told in, past or future, and where a
// capital goes. ICU itself is asked for its words for that unit and number.
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <string>

#include "core/lang/RelativeTime.h"

namespace vek {
namespace {

using namespace std::chrono;

constexpr auto day = hours(24);

// A date `ago` before now, told as `count` whole `unit`s; a negative `ago` lies in the future.
struct Case {
    seconds ago;
    int count;
    URelativeDateTimeUnit unit;
};

const Case kEdges[] = {
    {seconds(0), 0, UDAT_REL_UNIT_SECOND},
    {seconds(30), 30, UDAT_REL_UNIT_SECOND},
    {minutes(1), 1, UDAT_REL_UNIT_MINUTE},
    {minutes(59) + seconds(59), 59, UDAT_REL_UNIT_MINUTE},
    {hours(2) + minutes(59), 2, UDAT_REL_UNIT_HOUR},
    {hours(3), 3, UDAT_REL_UNIT_HOUR},
    {day + hours(1), 1, UDAT_REL_UNIT_DAY},
    {day * 2, 2, UDAT_REL_UNIT_DAY},
    {day * 3, 3, UDAT_REL_UNIT_DAY},
    {day * 7, 1, UDAT_REL_UNIT_WEEK},
    {day * 20, 2, UDAT_REL_UNIT_WEEK},
    {day * 31, 1, UDAT_REL_UNIT_MONTH},
    {day * 100, 3, UDAT_REL_UNIT_MONTH},
    {day * 366, 1, UDAT_REL_UNIT_YEAR},
    {day * 800, 2, UDAT_REL_UNIT_YEAR},
    {-day, 1, UDAT_REL_UNIT_DAY},
    {-hours(3), 3, UDAT_REL_UNIT_HOUR},
};

const char* const kLocales[] = {"vi_VN", "en_US"};

// ICU's own words for the case's unit and number, in the past or the future.
std::string icuWords(const Case& c, const char* locale, UDisplayContext capitals = UDISPCTX_CAPITALIZATION_NONE) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(icu::Locale(locale), nullptr, UDAT_STYLE_LONG, capitals, status);
    icu::UnicodeString text;
    const double offset = c.ago < seconds(0) ? c.count : -c.count;
    formatter.format(offset, c.unit, text, status);
    EXPECT_FALSE(U_FAILURE(status)) << u_errorName(status);
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The text with its first letter in title case, as a line's first word takes it.
std::string withCapital(const std::string& text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    if (u.isEmpty()) return text;
    const UChar32 first = u.char32At(0);
    u.replace(0, U16_LENGTH(first), icu::UnicodeString(u_totitle(first)));
    std::string out;
    u.toUTF8String(out);
    return out;
}

UChar32 firstLetter(const std::string& text) { return icu::UnicodeString::fromUTF8(text).char32At(0); }

std::string trace(const Case& c, const char* locale) {
    return std::string(locale) + ", " + std::to_string(c.ago.count()) + " s";
}

TEST(RelativeTime, PicksTheLargestWholeUnitAndNamesNeighbours) {
    const auto now = system_clock::time_point(seconds(1'700'000'000)) + milliseconds(250);
    for (const auto& c : kEdges) {
        for (const char* locale : kLocales) {
            SCOPED_TRACE(trace(c, locale));
            const std::string text = relativeTime(now - c.ago, now, locale);
            EXPECT_FALSE(text.empty());
            EXPECT_EQ(text, icuWords(c, locale));
            // The same span the other way round is told otherwise: past and future are never confused.
            if (c.ago != seconds(0)) {
                EXPECT_NE(text, relativeTime(now + c.ago, now, locale));
            }
        }
        EXPECT_NE(relativeTime(now - c.ago, now, "vi_VN"), relativeTime(now - c.ago, now, "en_US"));
    }
}

// At the start of a line every relative time begins with a capital, in both languages, whether
// ICU names it ("yesterday") or counts ("in 3 hours"); a number stays a number. Inside a sentence the
// words stay as ICU writes them, which may begin with a capital of their own.
TEST(RelativeTime, AtTheStartOfALineTheFirstWordTakesACapital) {
    const auto now = system_clock::time_point(seconds(1'700'000'000));
    for (const auto& c : kEdges) {
        for (const char* locale : kLocales) {
            SCOPED_TRACE(trace(c, locale));
            const std::string inSentence = relativeTime(now - c.ago, now, locale);
            const std::string lineStart = relativeTime(now - c.ago, now, locale, TextPlace::lineStart);
            EXPECT_EQ(lineStart, withCapital(inSentence));
            EXPECT_FALSE(u_islower(firstLetter(lineStart)));
            EXPECT_EQ(lineStart, icuWords(c, locale, UDISPCTX_CAPITALIZATION_FOR_BEGINNING_OF_SENTENCE));
        }
    }
}

}  // namespace
}  // namespace vek
