// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "core/lang/AppLanguage.h"
#include "core/lang/Lang.h"
#include "core/lang/Translate.h"
#include "support/ScopedLanguage.h"

namespace {

using vek::AppLanguage;
using vek::L;
using vek::Lang;
using vek::LN;

// Puts a language into the shared state for one test and restores Vietnamese afterwards, so other
// tests in this program keep seeing their keys.
class SharedLanguage : public ::testing::Test {
protected:
    // The table comes in by value and is moved on, so a caller may pass a temporary, or a constant
    // that is copied and stays intact.
    void use(const std::string& code, vek::TranslationTable table) { language_.use(code, std::move(table)); }

private:
    // GoogleTest builds a new fixture object for each test, so this member lives for one test,
    // however many times that test calls use().
    vek::test::ScopedLanguage language_;
};

// Keys are the Vietnamese texts themselves, and "#one" after a key marks its singular. The "Đã là
// bản mới nhất" entry has no "#one" partner, and "Theo hệ thống" is absent: tests below need both
// gaps.
const vek::TranslationTable kSmallTable = {
    {"%d file lỗi", "%d files with errors"},
    {"%d file lỗi#one", "%d file with errors"},
    {"Đã là bản mới nhất, kiểm tra %d file", "Up to date, %d files checked"},
    {"Không bật được: %@", "Could not switch on: %@"},
    {"Đã giữ %d bản (%@)", "Kept %d copies (%@)"},
    {"Đã giữ %d bản (%@)#one", "Kept %d copy (%@)"},
};

// Vietnamese rows run with an empty table, so the key itself is the text shown. In English, LN
// with a count of 1 prefers the "#one" entry: "%d file lỗi#one" gives "%d file with errors", then
// "1 file with errors". Without that entry it takes the plain one, hence "1 files checked".
TEST_F(SharedLanguage, TranslationFollowsTheInstalledTable) {
    // The call is a function pointer, not a finished string, so L or LN runs only after the loop
    // has installed the row's table.
    struct Case {
        const char* name;
        const char* code;
        bool english;
        std::string (*call)();
        const char* expected;
    };
    const Case cases[] = {
        {"vi: plain key", "vi", false, [] { return L("Theo hệ thống"); }, "Theo hệ thống"},
        {"vi: formatted key", "vi", false, [] { return L("Không bật được: %@", "x"); }, "Không bật được: x"},
        {"vi: LN of 1 is the key", "vi", false, [] { return LN("%d file lỗi", 1); }, "1 file lỗi"},
        {"en: missing key falls back", "en", true, [] { return L("Chưa có trong bảng %@", "y"); },
         "Chưa có trong bảng y"},
        {"en: formatted entry", "en", true, [] { return L("Không bật được: %@", "x"); }, "Could not switch on: x"},
        {"en: LN of 1 takes #one", "en", true, [] { return LN("%d file lỗi", 1); }, "1 file with errors"},
        {"en: LN of 3 takes the plain entry", "en", true, [] { return LN("%d file lỗi", 3); }, "3 files with errors"},
        {"en: LN of 0 never looks for #one", "en", true, [] { return LN("%d file lỗi", 0); }, "0 files with errors"},
        {"en: LN of -1 is not one", "en", true, [] { return LN("%d file lỗi", -1); }, "-1 files with errors"},
        {"en: LN of 1 without #one", "en", true, [] { return LN("Đã là bản mới nhất, kiểm tra %d file", 1); },
         "Up to date, 1 files checked"},
        {"vi: LN with a text after the count", "vi", false, [] { return LN("Đã giữ %d bản (%@)", 1, "2 KB"); },
         "Đã giữ 1 bản (2 KB)"},
        {"en: LN of 1 with a text after the count", "en", true, [] { return LN("Đã giữ %d bản (%@)", 1, "2 KB"); },
         "Kept 1 copy (2 KB)"},
        {"en: LN of 2 with a text after the count", "en", true,
         [] { return LN("Đã giữ %d bản (%@)", 2, std::string("5 MB")); }, "Kept 2 copies (5 MB)"},
    };
    for (const Case& c : cases) {
        // Each row replaces the table left by the row before, so rows can be added or reordered
        // freely.
        use(c.code, c.english ? kSmallTable : vek::TranslationTable{});
        EXPECT_EQ(c.call(), c.expected) << c.name;
    }
}

// A Lang of its own is used here, so the shared state stays untouched and no fixture is needed.
TEST(LangState, TableHasNoFallbackAndLocaleFollowsCode) {
    Lang lang;
    EXPECT_EQ(lang.code(), "vi");
    EXPECT_EQ(lang.locale(), "vi_VN");
    lang.install("en", kSmallTable);
    EXPECT_EQ(lang.locale(), "en_US");
    // The same missing key is asked for in two ways: table() reports the miss as an empty
    // optional, while translate() hands back the key.
    EXPECT_FALSE(lang.table("Theo hệ thống").has_value());
    EXPECT_EQ(lang.translate("Theo hệ thống"), "Theo hệ thống");
    // To table() the "#one" suffix is simply part of the key; no count is involved.
    EXPECT_EQ(lang.table("%d file lỗi#one"), "%d file with errors");
}

TEST(BuiltinTable, EnglishAndVietnameseAreBuiltInOthersAreNot) {
    auto en = vek::builtinTable("en");
    // ASSERT ends the test here if there is no table, before the optional is dereferenced below.
    ASSERT_TRUE(en.has_value());
    EXPECT_EQ(en->at("Theo hệ thống"), "System language");
    // Vietnamese rewords only what names another desktop's tools.
    auto vi = vek::builtinTable("vi");
    ASSERT_TRUE(vi.has_value());
    EXPECT_EQ(vi->at("Mở bản sao trong Finder"), "Mở bản sao trong trình quản lý file");
    // A key left out of the Vietnamese table is shown as it stands, so only reworded texts need an
    // entry.
    EXPECT_FALSE(vi->contains("Theo hệ thống"));
    // An unknown code gives an empty optional, which a caller can tell from a table without
    // entries.
    EXPECT_FALSE(vek::builtinTable("fr").has_value());
}

TEST_F(SharedLanguage, VietnameseTableAppliesAndMissingKeysFallBack) {
    use("vi", *vek::builtinTable("vi"));
    EXPECT_EQ(L("Mở bản sao trong Finder"), "Mở bản sao trong trình quản lý file");
    EXPECT_EQ(L("Chọn nơi lưu bản sao (ổ cứng ngoài, USB, thư mục iCloud Drive / Google Drive…)"),
              "Chọn nơi lưu bản sao (ổ cứng ngoài, USB, thư mục đồng bộ lên mây…)");
    // From here on the keys have no rewording, so the installed table must leave them, their
    // placeholders and their counts to the plain fallback.
    EXPECT_EQ(L("Theo hệ thống"), "Theo hệ thống");
    EXPECT_EQ(L("Không bật được: %@", "x"), "Không bật được: x");
    EXPECT_EQ(LN("%d file lỗi", 1), "1 file lỗi");
    EXPECT_EQ(Lang::shared().locale(), "vi_VN");
}

TEST(AppLanguageIds, OnlyTheThreeStoredFormsMakeAChoice) {
    // Each language must survive the round trip through its id, so a choice that is stored reads
    // back as the same one.
    for (AppLanguage language : vek::kAllAppLanguages)
        EXPECT_EQ(vek::appLanguageFromId(vek::appLanguageId(language)), language);
    // Matching is exact: "EN" and "Vi" fail on case alone, "system " on its trailing space.
    for (const char* other : {"", "fr", "EN", "Vi", "5", "system "})
        EXPECT_FALSE(vek::appLanguageFromId(other).has_value()) << other;
}

// The two language names read the same under either table, so users can find their own language
// whichever one is showing.
TEST_F(SharedLanguage, OnlyTheSystemRowIsTranslated) {
    for (bool english : {false, true}) {
        use(english ? "en" : "vi", english ? *vek::builtinTable("en") : vek::TranslationTable{});
        EXPECT_EQ(vek::appLanguageTitle(AppLanguage::system), english ? "System language" : "Theo hệ thống");
        EXPECT_EQ(vek::appLanguageTitle(AppLanguage::vi), "Tiếng Việt");
        EXPECT_EQ(vek::appLanguageTitle(AppLanguage::en), "English");
    }
}

// Only the first preference counts: {"en-GB", "vi"} gives "en" although Vietnamese follows. Region
// and encoding are ignored, so "vi-US" and "vi_VN.UTF-8" both give "vi", and an empty list gives
// "en".
TEST(SystemCode, OnlyALeadingLowerCaseViMeansVietnamese) {
    struct Case {
        std::vector<std::string> preferred;
        const char* expected;
    };
    const Case cases[] = {
        {{"vi"}, "vi"},          {{"vi-VN"}, "vi"}, {{"vi-US", "en"}, "vi"}, {{"vi_VN.UTF-8"}, "vi"},
        {{"en-GB", "vi"}, "en"}, {{"fr-FR"}, "en"}, {{"zh-Hans"}, "en"},     {{"VI"}, "en"},
        {{"C.UTF-8"}, "en"},     {{}, "en"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vek::systemCode(c.preferred), c.expected) << (c.preferred.empty() ? "(empty)" : c.preferred[0]);
}

}  // namespace
