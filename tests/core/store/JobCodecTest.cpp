// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "core/store/FileUrl.h"
#include "core/store/JobCodec.h"
#include "support/ScopedLocale.h"

using namespace vek;

namespace {
// The source holds accented letters and a space, so every address made from it needs escapes.
// Fields not set here keep their defaults, which the tests below rely on.
BackupJob sampleJob() {
    BackupJob job;
    job.id = *Uuid::parse("6F1C2A3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B");
    job.source = "/home/an/Tài liệu";
    job.destination = "/media/an/USB 1";
    job.schedule = Schedule::weekly;
    return job;
}
}  // namespace

TEST(JobCodec, WritesKeysInOrderAndOptionalKeysOnlyWhenPresent) {
    BackupJob job = sampleJob();
    // Compared as a whole, so the order of keys, the spacing and the "/" put after each folder all
    // count. The à of the source becomes its two UTF-8 bytes, %C3%A0, and the space %20.
    EXPECT_EQ(encodeJobList({job}),
              R"([{"id":"6F1C2A3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B","source":"file:///home/an/T%C3%A0i%20li%E1%BB%87u/",)"
              R"("destination":"file:///media/an/USB%201/","schedule":"weekly","mirrorDeletions":false,)"
              R"("keepVersions":true}])");
    // A half second has an exact binary value, so the number is written with the same digits and
    // can be compared as text.
    job.lastRun = fromSecondsSinceReference(787654321.5);
    job.lastResult = "Đã là bản mới nhất, kiểm tra 3 file";
    job.lastSuccess = true;
    std::string text = encodeJobList({job});
    // The closing brace is part of the text looked for, so lastSuccess has to be the last key. The
    // result stays readable UTF-8 here, while the addresses are percent-encoded.
    EXPECT_NE(text.find(R"("mirrorDeletions":false,"keepVersions":true,"lastRun":787654321.5,)"
                        R"("lastResult":"Đã là bản mới nhất, )"
                        R"(kiểm tra 3 file","lastSuccess":true})"),
              std::string::npos)
        << text;
    EXPECT_EQ(encodeJobList({}), "[]");
}

TEST(JobCodec, RoundTripsEveryField) {
    BackupJob job = sampleJob();
    job.mirrorDeletions = true;
    // The opposite of the default, so a key lost on the way would show up as true.
    job.keepVersions = false;
    job.lastRun = fromSecondsSinceReference(787654321.123456);
    job.lastResult = "x";
    job.lastSuccess = false;
    job.drive = DriveIdentity{"4A2B-11CD", "/dev/sdb1", "exfat", "/media/an/STICK", "Backups"};
    job.permissionsLostAt = fromSecondsSinceReference(787650000.5);
    BackupJob odd = sampleJob();
    odd.id = Uuid::random();
    // Two bytes that are not valid UTF-8, and characters with a meaning in a URL. The literal
    // "%20" must come back as those three characters, not as a space.
    odd.source = std::string("/tmp/\xff\xfe name%20?#");
    auto decoded = decodeJobList(encodeJobList({job, odd}));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 2u);
    EXPECT_EQ((*decoded)[1].source, odd.source);
    EXPECT_EQ((*decoded)[0].id, job.id);
    EXPECT_EQ((*decoded)[0].lastResult, job.lastResult);
    // The value is false, so this also tells a stored false from no value at all.
    EXPECT_EQ((*decoded)[0].lastSuccess, job.lastSuccess);
    EXPECT_FALSE((*decoded)[0].keepVersions);
    EXPECT_TRUE((*decoded)[1].keepVersions);
    // This fraction has no exact binary form and passes through the clock's own type, so a
    // microsecond of difference is allowed. The .5 of permissionsLostAt survives exactly and is
    // compared as such.
    EXPECT_NEAR(secondsSinceReference(*(*decoded)[0].lastRun), 787654321.123456, 1e-6);
    EXPECT_EQ((*decoded)[0].drive, job.drive);
    // A record without a drive must not pick one up from its neighbour in the list.
    EXPECT_FALSE((*decoded)[1].drive);
    EXPECT_EQ((*decoded)[0].permissionsLostAt, job.permissionsLostAt);
    EXPECT_FALSE((*decoded)[1].permissionsLostAt);
}

TEST(JobCodec, ReadsWhatAnotherWriterWrote) {
    // Keys in another order, a lower-case UUID, escaped slashes, unknown keys, nulls, no trailing "/".
    auto jobs = decodeJobList(
        R"([ {"mirrorDeletions": true, "schedule": "hourly", "extra": {"a": 1},
              "destination": "file:\/\/\/media\/usb", "source": "file://localhost/home/an/Docs/",
              "id": "6f1c2a3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b", "lastRun": null, "lastResult": null,
              "lastSuccess": null } ])");
    ASSERT_TRUE(jobs);
    ASSERT_EQ(jobs->size(), 1u);
    const BackupJob& job = jobs->front();
    // Read in lower case, printed in upper case, so the same id always has one spelling when
    // stored.
    EXPECT_EQ(job.id.toString(), "6F1C2A3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B");
    // The host "localhost" and the last "/" are both dropped, leaving a plain path.
    EXPECT_EQ(job.source, std::filesystem::path("/home/an/Docs"));
    EXPECT_EQ(job.destination, std::filesystem::path("/media/usb"));
    EXPECT_EQ(job.schedule, Schedule::hourly);
    EXPECT_TRUE(job.mirrorDeletions);
    // A null means the same as a key that is not there.
    EXPECT_FALSE(job.lastRun || job.lastResult || job.lastSuccess);
    EXPECT_TRUE(job.keepVersions);
    // The six keys that are always written: id, source, destination, schedule, mirrorDeletions and
    // keepVersions. Neither the unknown "extra" nor the nulls are written back.
    EXPECT_EQ(encodeJob(job).size(), 6u);
}

TEST(JobCodec, InvalidRecordsMakeTheListInvalid) {
    // Left without its closing brace, so that a case can add further keys before ending the
    // object.
    const std::string good =
        R"({"id":"6F1C2A3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B","source":"file:///a/","destination":"file:///b/",)"
        R"("schedule":"daily","mirrorDeletions":false)";
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"good", "[" + good + "}]", true},
        {"empty file", "", false},
        {"not an array", good + "}", false},
        {"unknown schedule", "[" + good.substr(0, good.find("daily")) + R"(yearly","mirrorDeletions":false}])", false},
        {"mistyped optional", "[" + good + R"(,"lastSuccess":"yes"})" + "]", false},
        {"mistyped lastRun", "[" + good + R"(,"lastRun":"today"})" + "]", false},
        {"mistyped keepVersions", "[" + good + R"(,"keepVersions":"no"})" + "]", false},
        {"drive not an object", "[" + good + R"(,"drive":"/dev/sdb1"})" + "]", false},
        {"mistyped drive field", "[" + good + R"(,"drive":{"uuid":7}})" + "]", false},
        {"drive with a field of its own", "[" + good + R"(,"drive":{"type":"ext4"}})" + "]", true},
        {"permissions lost at a time", "[" + good + R"(,"permissionsLostAt":787650000})" + "]", true},
        {"permissions lost at a text", "[" + good + R"(,"permissionsLostAt":"today"})" + "]", false},
        {"permissions lost past the clock", "[" + good + R"(,"permissionsLostAt":1e300})" + "]", false},
        {"missing destination",
         R"([{"id":"6F1C2A3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B","source":"file:///a/","schedule":"daily","mirrorDeletions":false}])",
         false},
        {"bad uuid", "[" + std::string(good).replace(7, 1, "X") + "}]", false},
        {"not a file URL", "[" + std::string(good).replace(good.find("file:///a/"), 10, "http://x/a/") + "}]", false},
        {"one bad among good", "[" + good + "},{}," + good + "}]", false},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeJobList(c.text).has_value(), c.valid) << c.name;
}

// A list written before jobs kept older versions has no such key: its jobs keep them, as new ones do,
// and say so at their next save.
TEST(JobCodec, KeepVersionsIsOnUnlessTheListTurnsItOff) {
    const std::string good =
        R"({"id":"6F1C2A3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B","source":"file:///a/","destination":"file:///b/",)"
        R"("schedule":"daily","mirrorDeletions":true)";
    struct Case {
        // Spliced in as raw JSON, comma included, because an absent key, a null and a value have
        // to be told apart.
        const char* stored;        // the key and its value as the list holds them
        std::optional<bool> keep;  // none: the list is invalid
        const char* where;         // the problem's key
    };
    const Case cases[] = {
        {"", true, ""},
        {R"(,"keepVersions":null)", true, ""},
        {R"(,"keepVersions":true)", true, ""},
        {R"(,"keepVersions":false)", false, ""},
        {R"(,"keepVersions":0)", std::nullopt, "keepVersions"},
        {R"(,"keepVersions":"false")", std::nullopt, "keepVersions"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const auto object = nlohmann::json::parse(good + c.stored + "}");
        auto job = decodeJob(object);
        // Has to stop the test on a mismatch, since the lines below read either the error or the
        // value.
        ASSERT_EQ(job.has_value(), c.keep.has_value());
        if (!job) {
            // The error names the key at fault. It is not reported as missing, because the key is
            // there and only its value has the wrong type.
            EXPECT_EQ(job.error().where, c.where);
            EXPECT_FALSE(job.error().missing);
            continue;
        }
        EXPECT_EQ(job->keepVersions, *c.keep);
        // Written even when the stored record had no such key, so the next save makes the choice
        // explicit.
        EXPECT_EQ(encodeJob(*job)["keepVersions"], *c.keep);
        // Goes through dump() and parse(), so the text itself is tested and not just the JSON
        // object in memory.
        EXPECT_EQ(decodeJob(nlohmann::json::parse(encodeJob(*job).dump()))->keepVersions, *c.keep);
    }
}

TEST(JobCodec, LastRunOutsideTheClocksYearsMakesTheRecordInvalid) {
    const std::string good =
        R"({"id":"6F1C2A3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B","source":"file:///a/","destination":"file:///b/",)"
        R"("schedule":"daily","mirrorDeletions":false,"lastRun":)";
    struct Case {
        const char* lastRun;
        std::optional<double> decoded;  // none: the list is invalid
    };
    // The count starts at 2001-01-01 UTC, which is 978307200 seconds after 1970. The refused
    // values come as fractions and as whole numbers, since a JSON parser may hold the two
    // differently: 18446744073709551615 is the largest unsigned 64-bit number and
    // -9223372036854775808 the smallest signed one.
    const Case cases[] = {
        {"0", 0.0},
        {"787654321.5", 787654321.5},
        {"-978307200", -978307200.0},  // 1970
        {"3e9", 3e9},                  // 2096
        {"1e20", std::nullopt},
        {"-1e20", std::nullopt},
        {"1e300", std::nullopt},
        {"-1e300", std::nullopt},
        {"9.3e18", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"-9223372036854775808", std::nullopt},
    };
    for (const auto& c : cases) {
        // The number is pasted in as text, so the parser sees the spelling given in the table and
        // not one a double was printed with.
        auto jobs = decodeJobList("[" + good + c.lastRun + "}]");
        ASSERT_EQ(jobs.has_value(), c.decoded.has_value()) << c.lastRun;
        if (jobs) {
            // Compared exactly: the accepted values are whole or end in a half, so converting them
            // to a time and back must lose nothing.
            EXPECT_EQ(secondsSinceReference(*jobs->front().lastRun), *c.decoded) << c.lastRun;
        }
    }
}

TEST(FileUrl, PercentEncodingAndRefusals) {
    // The "%" itself is escaped to %25; otherwise the "%d" in the name could be taken for the
    // start of an escape on reading.
    EXPECT_EQ(fileUrlFromPath("/a b/c%d"), "file:///a%20b/c%25d/");
    // The scheme is matched in either case, and all slashes at the end are dropped, not just one.
    EXPECT_EQ(pathFromFileUrl("FILE:///x/y//"), std::filesystem::path("/x/y"));
    // The root is the exception to that: dropping its only slash would leave no path.
    EXPECT_EQ(pathFromFileUrl("file:///"), std::filesystem::path("/"));
    // Only an empty host or localhost means this machine.
    EXPECT_FALSE(pathFromFileUrl("file://otherhost/x"));
    // An escape cut short after one digit is refused, not taken literally.
    EXPECT_FALSE(pathFromFileUrl("file:///x%2"));
    EXPECT_FALSE(pathFromFileUrl("file:///x%00y"));
    // The length is given because the text contains a zero byte: nine bytes up to "x", the zero,
    // then "y" make 11. Without it the view would end at the zero and the test would miss its
    // point.
    EXPECT_FALSE(pathFromFileUrl(std::string_view("file:///x\0y", 11)));  // would name "/x" in system calls
    EXPECT_FALSE(pathFromFileUrl("/plain/path"));
}

// Desktop sessions install the user's locale as the C library's at start; none of it may leak into
// the stored addresses and times. The Turkish one lower-cases "I" to a letter outside ASCII.
TEST(FileUrl, SameAddressesAndTimesWhateverTheProcessLocale) {
    // Bytes 1 to 255 without "/" make 254 names. The letters around each byte keep it from being
    // the whole name or its end, where a dot or a space could be treated differently.
    std::vector<std::string> names;  // every byte a file name can hold, each in a name of its own
    for (int b = 1; b < 256; ++b)
        if (b != '/') names.push_back(std::string("/x") + static_cast<char>(b) + "y");
    // The reference is made before any locale of the loop is set; computed inside the loop it
    // would change along with what it is meant to check.
    std::vector<std::string> expected;
    for (const auto& name : names) expected.push_back(fileUrlFromPath(name));
    BackupJob job = sampleJob();
    job.lastRun = fromSecondsSinceReference(787654321.5);
    const std::string list = encodeJobList({job});
    // Checks the reference itself: had it been written with a comma, every later comparison could
    // agree with it and still be wrong.
    ASSERT_NE(list.find(R"("lastRun":787654321.5)"), std::string::npos) << list;

    for (const char* locale : {"vi_VN.UTF-8", "de_DE.UTF-8", "en_US.ISO-8859-1", "tr_TR.ISO-8859-9"}) {
        SCOPED_TRACE(locale);
        test::ScopedLocale scoped(locale);
        // Ends the whole test at the first locale that cannot be used, so the ones after it are
        // not tried in that run.
        if (!scoped.active()) GTEST_SKIP() << scoped.problem();
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string url = fileUrlFromPath(names[i]);
            ASSERT_EQ(url, expected[i]);
            // Read as unsigned, since a plain char may be signed and a byte such as 0xE9 would
            // then be negative and pass.
            for (unsigned char c : url) ASSERT_LT(c, 0x80) << url;
            ASSERT_EQ(pathFromFileUrl(url), std::filesystem::path(names[i]));
        }
        // 0xE9 is a letter in the ISO-8859 locales but an incomplete sequence in the UTF-8 ones;
        // in both it must be escaped as a mere byte.
        EXPECT_EQ(fileUrlFromPath("/data/caf\xe9"), "file:///data/caf%E9/");
        // Under the Turkish locale, tolower() would turn the "I" of FILE into another letter, and
        // the scheme would no longer match "file".
        EXPECT_EQ(pathFromFileUrl("FILE://LOCALHOST/x"), std::filesystem::path("/x"));
        EXPECT_EQ(pathFromFileUrl("File:///x"), std::filesystem::path("/x"));
        EXPECT_EQ(encodeJobList({job}), list);
        // Reading is checked as well as writing: where the decimal sign is a comma, a parser that
        // follows the locale would stop at the dot and lose the .25.
        auto decoded = decodeJobList(R"([{"id":"6F1C2A3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B","source":"file:///a/",)"
                                     R"("destination":"file:///b/","schedule":"daily","mirrorDeletions":false,)"
                                     R"("lastRun":700000000.25}])");
        ASSERT_TRUE(decoded);
        EXPECT_EQ(secondsSinceReference(*decoded->front().lastRun), 700000000.25);
    }
}

// The patterns are kept as the user wrote them, comments and all. A list without the key has never
// been given any, which is not the same as one emptied on purpose: both leave nothing out, but only
// the first is offered suggestions.
TEST(JobCodec, LeaveOutKeepsItsLinesAndTellsNeverChosenFromEmptied) {
    const std::string good =
        R"({"id":"6F1C2A3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B","source":"file:///a/","destination":"file:///b/",)"
        R"("schedule":"daily","mirrorDeletions":true)";
    using Lines = std::vector<std::string>;
    struct Case {
        const char* stored;
        // The inner optional is the job's own value: empty for never chosen, a list without lines
        // for emptied on purpose.
        std::optional<std::optional<Lines>> lines;  // outer none: the list is invalid
    };
    // std::optional<Lines>() fills the outer optional with an empty inner one, while std::nullopt
    // leaves the outer empty; the two are not interchangeable. Comments and blank lines have to
    // come back in place, and one entry that is not text makes the whole record invalid.
    const Case cases[] = {
        {"", std::optional<Lines>()},
        {R"(,"leaveOut":null)", std::optional<Lines>()},
        {R"(,"leaveOut":[])", std::optional<Lines>(Lines{})},
        {R"(,"leaveOut":["# caches","*.tmp","","/Downloads/"])",
         std::optional<Lines>(Lines{"# caches", "*.tmp", "", "/Downloads/"})},
        {R"(,"leaveOut":"*.tmp")", std::nullopt},
        {R"(,"leaveOut":["*.tmp",3])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        auto job = decodeJob(nlohmann::json::parse(good + c.stored + "}"));
        ASSERT_EQ(job.has_value(), c.lines.has_value());
        if (!job) continue;
        EXPECT_EQ(job->leaveOut, *c.lines);
        const auto encoded = encodeJob(*job);
        // Saving must not blur the difference: never chosen writes no key, emptied writes an empty
        // array.
        EXPECT_EQ(encoded.contains("leaveOut"), c.lines->has_value());
        EXPECT_EQ(decodeJob(nlohmann::json::parse(encoded.dump()))->leaveOut, *c.lines);
    }
}

// The size limit: bytes, a whole positive number; a list without it has none.
TEST(JobCodec, TheSizeLimitIsAPositiveCountOfBytes) {
    const std::string good =
        R"({"id":"6F1C2A3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B","source":"file:///a/","destination":"file:///b/",)"
        R"("schedule":"daily","mirrorDeletions":true)";
    struct Case {
        const char* stored;
        std::optional<std::optional<std::int64_t>> limit;  // outer none: the list is invalid
    };
    // 4,000,000,000 is above 2,147,483,647, so it would not survive a signed 32-bit number on the
    // way. Zero is refused like a negative number: having no limit is expressed by leaving the key
    // out.
    const Case cases[] = {
        {"", std::optional<std::int64_t>()},
        {R"(,"leaveOutLargerThan":4000000000)", std::optional<std::int64_t>(4'000'000'000)},
        {R"(,"leaveOutLargerThan":0)", std::nullopt},
        {R"(,"leaveOutLargerThan":-5)", std::nullopt},
        {R"(,"leaveOutLargerThan":1.5)", std::nullopt},
        {R"(,"leaveOutLargerThan":"4 GB")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        auto job = decodeJob(nlohmann::json::parse(good + c.stored + "}"));
        ASSERT_EQ(job.has_value(), c.limit.has_value());
        if (!job) continue;
        EXPECT_EQ(job->leaveOutLargerThan, *c.limit);
        // Encoded, printed and parsed again, so a limit, or the lack of one, must also survive
        // being saved.
        EXPECT_EQ(decodeJob(nlohmann::json::parse(encodeJob(*job).dump()))->leaveOutLargerThan, *c.limit);
    }
}
