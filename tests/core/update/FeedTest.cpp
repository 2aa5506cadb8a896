// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the update feed and deciding what it offers.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "core/update/BuildNumber.h"
#include "core/update/Feed.h"
#include "core/update/FeedEvaluation.h"
#include "core/update/WholeNumberJson.h"

namespace vek {
namespace {

// Covers three parts of the update check: decoding feed text, choosing what a decoded feed offers,
// and reading a build number from plain text. Larger sets of cases sit in constant tables, one
// loop runs each table, and the trace or message names the row that failed. Decoding gives either
// a Feed or an error whose `where` is the path of the faulty value. The evaluation tests build
// their feeds through the same decoder, so a decoder fault can show up there as well. The tests
// share no changing state and can run in any order.
struct DecodeCase {
    const char* name;
    const char* body;
    // nullptr when the feed decodes; otherwise where the fault is reported.
    const char* fault;
};

// Indexes in a path count from 0 and lead to the innermost faulty value: in the notes ["ok",2] the
// second element is wrong, hence notes[1]. A missing key is reported at the path it would have
// had, and keys must match in letter case, so "Build" leaves build missing. Null is accepted for
// the optional notes but refused for apps and build. Build 9223372036854775807 passes and the next
// higher number is refused, which pins the signed 64-bit limit.
const DecodeCase decodeCases[] = {
    {"minimal", R"({"apps":[]})", nullptr},
    {"unknown keys at every level",
     R"({"x":1,"apps":[{"id":"a","y":[],"versions":[{"version":"1","build":1,"z":{}}]}]})", nullptr},
    {"null optional notes count as absent",
     R"({"apps":[{"id":"a","versions":[{"version":"1","build":1,"notes":null,"notes_en":null}]}]})", nullptr},
    {"largest signed 64-bit build", R"({"apps":[{"id":"a","versions":[{"version":"1","build":9223372036854775807}]}]})",
     nullptr},
    {"negative build", R"({"apps":[{"id":"a","versions":[{"version":"1","build":-4}]}]})", nullptr},
    {"not JSON", R"({"apps":[)", ""},
    {"trailing garbage", R"({"apps":[]} x)", ""},
    {"top level an array", R"([{"apps":[]}])", "apps"},
    {"apps missing", R"({"Apps":[]})", "apps"},
    {"apps null", R"({"apps":null})", "apps"},
    {"apps an object", R"({"apps":{}})", "apps"},
    {"app not an object", R"({"apps":["a"]})", "apps[0]"},
    {"id a number", R"({"apps":[{"id":1,"versions":[]}]})", "apps[0].id"},
    {"versions missing", R"({"apps":[{"id":"a"}]})", "apps[0].versions"},
    {"build as a string", R"({"apps":[{"id":"a","versions":[{"version":"1","build":"7"}]}]})",
     "apps[0].versions[0].build"},
    {"build with a fraction", R"({"apps":[{"id":"a","versions":[{"version":"1","build":7.5}]}]})",
     "apps[0].versions[0].build"},
    {"build in exponent form beyond 64 bits", R"({"apps":[{"id":"a","versions":[{"version":"1","build":1e30}]}]})",
     "apps[0].versions[0].build"},
    {"build beyond 64 bits", R"({"apps":[{"id":"a","versions":[{"version":"1","build":9223372036854775808}]}]})",
     "apps[0].versions[0].build"},
    {"build null", R"({"apps":[{"id":"a","versions":[{"version":"1","build":null}]}]})", "apps[0].versions[0].build"},
    {"build key in another case", R"({"apps":[{"id":"a","versions":[{"version":"1","Build":1}]}]})",
     "apps[0].versions[0].build"},
    {"version a number", R"({"apps":[{"id":"a","versions":[{"version":1.2,"build":1}]}]})",
     "apps[0].versions[0].version"},
    {"a note that is not text", R"({"apps":[{"id":"a","versions":[{"version":"1","build":1,"notes":["ok",2]}]}]})",
     "apps[0].versions[0].notes[1]"},
    {"notes_en a text", R"({"apps":[{"id":"a","versions":[{"version":"1","build":1,"notes_en":"x"}]}]})",
     "apps[0].versions[0].notes_en"},
    {"fault in a second app", R"({"apps":[{"id":"a","versions":[]},{"id":"b","versions":[{"build":1}]}]})",
     "apps[1].versions[0].version"},
};

TEST(FeedDecodingTest, RefusesAnyWrongTypeAndSaysWhere) {
    for (const auto& c : decodeCases) {
        SCOPED_TRACE(c.name);
        auto result = decodeFeed(c.body);
        if (!c.fault) {
            EXPECT_TRUE(result.has_value());
        } else {
            // Fatal, because error() may only be read when no value is held. A body wrongly
            // accepted therefore ends the whole test, and the rows after it do not run.
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().where, c.fault);
        }
    }
}

// The build here is one above the smallest 64-bit value. A decoder that went through a double
// would round it to -9223372036854775808 and fail the comparison.
TEST(FeedDecodingTest, KeepsValuesAndNotes) {
    auto result =
        decodeFeed(R"({"apps":[{"id":"vekbackup","versions":[{"version":"2.0 beta","build":-9223372036854775807,)"
                   R"("notes":["một","hai"],"notes_en":[]}]}]})");
    ASSERT_TRUE(result.has_value());
    const auto& v = result->apps.at(0).versions.at(0);
    EXPECT_EQ(v.version, "2.0 beta");
    EXPECT_EQ(v.build, -9223372036854775807LL);
    EXPECT_EQ(v.notes, (std::vector<std::string>{"một", "hai"}));
    // An empty notes_en list must stay distinct from an absent one: the evaluation shows an empty
    // list to English readers as it is, but falls back to notes when the list is absent.
    ASSERT_TRUE(v.notesEn.has_value());
    EXPECT_TRUE(v.notesEn->empty());
}

// JSON has one number type; a writer may spell a whole build 12.0 or 1e3.
TEST(FeedDecodingTest, WholeBuildNumbersInAnyNotation) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* build;
        // Optional rather than a special number, since 0 and negative builds are valid results:
        // "-0.0" must give 0, not a refusal.
        std::optional<std::int64_t> value;  // none: refused
    };
    // What counts is the exact decimal value, not the spelling: 1.5e1 is 15 and 120e-1 is 12,
    // while 1e-1 leaves a fraction. 9.223372036854775807e18 has 18 fraction digits, which the
    // exponent uses up exactly, giving the maximum. Two rows would slip through a conversion to
    // double: 9007199254740993 is 2^53 + 1 and would become ...992, and 12.000000000000000001
    // would become 12 and be accepted.
    const Case cases[] = {
        {"12", 12},
        {"12.0", 12},
        {"1e3", 1000},
        {"1E+3", 1000},
        {"1.5e1", 15},
        {"120e-1", 12},
        {"-4.00", -4},
        {"0.0", 0},
        {"-0.0", 0},
        {"0e400", 0},
        {"9223372036854775807.0", max},
        {"9.223372036854775807e18", max},
        {"-9223372036854775808.0", min},
        {"-9223372036854775808", min},
        {"9007199254740993.0", 9007199254740993},  // not rounded as a double would be
        {"12.5", std::nullopt},
        {"1e-1", std::nullopt},
        {"12.000000000000000001", std::nullopt},
        {"1e30", std::nullopt},
        {"1e19", std::nullopt},
        {"9223372036854775808.0", std::nullopt},
        {"-9223372036854775809.0", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"1e-999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.build);
        // The number is spliced in without quotes, so the decoder meets it as a JSON number in
        // exactly this notation; quoted, it would be refused as a string.
        auto result =
            decodeFeed(std::string(R"({"apps":[{"id":"a","versions":[{"version":"1","build":)") + c.build + "}]}]}");
        if (c.value) {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(result->apps.at(0).versions.at(0).build, *c.value);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().where, "apps[0].versions[0].build");
        }
    }
    // Exponents too large for the parser's own number type: decided on the digits alone.
    EXPECT_EQ(wholeNumberValue("0e999999999999999999999"), 0);
    // A nonzero digit with a huge positive exponent lies far beyond 64 bits, whereas the zero
    // above stays 0 whatever its exponent.
    EXPECT_EQ(wholeNumberValue("1e999999999999999999999"), std::nullopt);
    // Five trailing zeros can absorb an exponent down to -5 (100000e-5 is 1), but not one this far
    // below, so a fraction remains.
    EXPECT_EQ(wholeNumberValue("100000e-99999999999999999999"), std::nullopt);
}

// One installed build and language set against one list of versions. `available` must be empty
// unless the verdict is updateAvailable, and the optional is compared as a whole, so an offer that
// comes with the wrong verdict fails too.
struct EvaluationCase {
    const char* name;
    const char* versions;  // the "versions" array of the entry "vekbackup"
    std::int64_t currentBuild;
    const char* language;
    FeedVerdict verdict;
    std::optional<Available> available;
};

using Notes = std::vector<std::string>;

// Only the build number orders versions: with build 5 current, "1.0" at build 6 is offered
// although "9.9" looks newer. On a tie the first listed stays, so "a" wins over "b" at build 7.
// Build -1 against current build 0 gives upToDate, not noVersionInfo, because a version is listed.
// notes_en is used only for the exact code "en"; "en-GB" gets notes, and "vi" gets no notes at all
// rather than the English ones.
const EvaluationCase evaluationCases[] = {
    {"higher build with a lower-looking version text", R"([{"version":"9.9","build":5},{"version":"1.0","build":6}])",
     5, "vi", FeedVerdict::updateAvailable, Available{"1.0", 6, {}}},
    {"equal highest builds: the first listed wins",
     R"([{"version":"a","build":7,"notes":["first"]},{"version":"b","build":7,"notes":["second"]},{"version":"c","build":3}])",
     1, "vi", FeedVerdict::updateAvailable, Available{"a", 7, Notes{"first"}}},
    {"current build equal to the newest", R"([{"version":"1","build":7}])", 7, "vi", FeedVerdict::upToDate,
     std::nullopt},
    {"current build newer than the feed", R"([{"version":"1","build":7}])", 8, "vi", FeedVerdict::upToDate,
     std::nullopt},
    {"no versions", R"([])", 1, "vi", FeedVerdict::noVersionInfo, std::nullopt},
    {"negative builds against build 0", R"([{"version":"x","build":-1}])", 0, "vi", FeedVerdict::upToDate,
     std::nullopt},
    {"en takes notes_en even when empty", R"([{"version":"2","build":2,"notes":["vi"],"notes_en":[]}])", 1, "en",
     FeedVerdict::updateAvailable, Available{"2", 2, {}}},
    {"en takes notes_en", R"([{"version":"2","build":2,"notes":["vi"],"notes_en":["en"]}])", 1, "en",
     FeedVerdict::updateAvailable, Available{"2", 2, Notes{"en"}}},
    {"en without notes_en falls back to notes", R"([{"version":"2","build":2,"notes":["vi"]}])", 1, "en",
     FeedVerdict::updateAvailable, Available{"2", 2, Notes{"vi"}}},
    {"vi ignores notes_en", R"([{"version":"2","build":2,"notes":["vi"],"notes_en":["en"]}])", 1, "vi",
     FeedVerdict::updateAvailable, Available{"2", 2, Notes{"vi"}}},
    {"a code that merely starts with en", R"([{"version":"2","build":2,"notes":["vi"],"notes_en":["en"]}])", 1, "en-GB",
     FeedVerdict::updateAvailable, Available{"2", 2, Notes{"vi"}}},
    {"vi without notes only has notes_en", R"([{"version":"2","build":2,"notes_en":["en"]}])", 1, "vi",
     FeedVerdict::updateAvailable, Available{"2", 2, {}}},
};

// Takes the JSON of the apps array and wraps it in the top-level object. The check is not fatal
// because GoogleTest's ASSERT macros need a function returning void; an empty Feed is returned
// instead, so a refused feed is never dereferenced and the test still counts as failed.
Feed feedWith(const std::string& apps) {
    auto result = decodeFeed(R"({"apps":)" + apps + "}");
    EXPECT_TRUE(result.has_value()) << apps;
    return result.has_value() ? *result : Feed{};
}

TEST(FeedEvaluationTest, PicksTheNewestBuildAndItsNotes) {
    for (const auto& c : evaluationCases) {
        SCOPED_TRACE(c.name);
        // An entry with another id and build 999 comes first. If the id were ignored, the rows
        // expecting upToDate or noVersionInfo would turn into offers of build 999.
        Feed feed = feedWith(std::string(R"([{"id":"other","versions":[{"version":"0","build":999}]},)") +
                             R"({"id":"vekbackup","versions":)" + c.versions + "}]");
        auto result = evaluateFeed(feed, "vekbackup", c.currentBuild, c.language);
        EXPECT_EQ(result.verdict, c.verdict);
        EXPECT_EQ(result.available, c.available);
    }
}

TEST(FeedEvaluationTest, OnlyTheFirstEntryWithTheExactIdCounts) {
    // Letter case matters: "VekBackup" is not "vekbackup".
    Feed caseOnly = feedWith(R"([{"id":"VekBackup","versions":[{"version":"2","build":2}]}])");
    // An id that is not found gives the same verdict as an entry with an empty versions list, so
    // callers cannot tell the two apart by verdict.
    EXPECT_EQ(evaluateFeed(caseOnly, "vekbackup", 1, "vi").verdict, FeedVerdict::noVersionInfo);

    // A later entry with the same id is never consulted, whether the first has versions or not.
    Feed emptyFirst =
        feedWith(R"([{"id":"vekbackup","versions":[]},{"id":"vekbackup","versions":[{"version":"2","build":2}]}])");
    EXPECT_EQ(evaluateFeed(emptyFirst, "vekbackup", 1, "vi").verdict, FeedVerdict::noVersionInfo);
    Feed twoEntries = feedWith(
        R"([{"id":"vekbackup","versions":[{"version":"1","build":1}]},{"id":"vekbackup","versions":[{"version":"2","build":2}]}])");
    // The first entry's build 1 equals the current build. Merging both entries, or letting the
    // last one win, would offer build 2 instead.
    EXPECT_EQ(evaluateFeed(twoEntries, "vekbackup", 1, "vi").verdict, FeedVerdict::upToDate);

    // The id is compared without trimming: one leading space makes it a different app.
    Feed padded = feedWith(R"([{"id":" vekbackup","versions":[{"version":"2","build":2}]}])");
    EXPECT_EQ(evaluateFeed(padded, "vekbackup", 1, "vi").verdict, FeedVerdict::noVersionInfo);
}

// The whole text must be one number: an optional single sign, then ASCII digits, within 64 bits.
// Leading zeros do not switch to octal, so "007" is 7. Spaces, a trailing newline or a decimal
// point refuse the text instead of ending the number early, so "1.2" does not become 1.
TEST(BuildNumberTest, AcceptsOnlyASignedDecimalInteger) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"12", 12},
        {"+12", 12},
        {"-3", -3},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"1.2", std::nullopt},
        {"12a", std::nullopt},
        {" 12", std::nullopt},
        {"12\n", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {"١٢", std::nullopt},  // digits of another script
    };
    // Quotes around the text make the empty string and the rows with spaces visible in a failure
    // message.
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseBuildNumber(text), expected) << '"' << text << '"';
}

}  // namespace
}  // namespace vek
