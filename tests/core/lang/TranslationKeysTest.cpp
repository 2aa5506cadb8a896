// SPDX-License-Identifier: GPL-3.0-or-later
// Every text the program passes through L or LN (or qL, their bridge to QString in the app) must have
// an English entry, or English users would meet Vietnamese in the middle of the interface.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Key {
    std::string text;
    bool counted;  // LN
    std::string where;
};

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool isIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Reads a string literal starting at `pos` (at the opening quote); returns false on anything else.
bool readLiteral(const std::string& src, std::size_t& pos, std::string& out) {
    if (pos >= src.size() || src[pos] != '"') return false;
    for (++pos; pos < src.size(); ++pos) {
        char c = src[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\\' && pos + 1 < src.size()) {
            char e = src[++pos];
            out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        } else {
            out += c;
        }
    }
    return false;
}

void skipSpace(const std::string& src, std::size_t& pos) {
    while (pos < src.size() && std::isspace(static_cast<unsigned char>(src[pos]))) ++pos;
}

// The calls whose first argument is a key: L and LN, and qL, the app's bridge from L to QString.
struct Translator {
    std::string_view name;
    bool counted;
};
constexpr Translator kTranslators[] = {{"L", false}, {"LN", true}, {"qL", false}};

// The literal first arguments of the translators' calls, adjacent literals joined.
std::vector<Key> keysIn(const std::string& src, const std::string& where) {
    std::vector<Key> keys;
    for (std::size_t i = 0; i < src.size(); ++i) {
        if (i > 0 && isIdentifierChar(src[i - 1])) continue;
        const Translator* call = nullptr;
        for (const Translator& t : kTranslators) {
            if (src.compare(i, t.name.size(), t.name) == 0 && src.compare(i + t.name.size(), 1, "(") == 0) call = &t;
        }
        if (!call) continue;
        const bool counted = call->counted;
        std::size_t pos = i + call->name.size() + 1;
        skipSpace(src, pos);
        std::string text;
        bool any = false;
        while (pos < src.size() && src[pos] == '"') {
            if (!readLiteral(src, pos, text)) break;
            any = true;
            skipSpace(src, pos);
        }
        if (any) keys.push_back({text, counted, where});
    }
    return keys;
}

std::vector<Key> sourceKeys() {
    std::vector<Key> keys;
    const fs::path root = VEK_SOURCE_DIR;
    for (const char* dir : {"src", "tools"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".hpp" && ext != ".cc")) continue;
            auto found = keysIn(readAll(entry.path()), fs::relative(entry.path(), root).string());
            keys.insert(keys.end(), found.begin(), found.end());
        }
    }
    return keys;
}

nlohmann::json table(const char* code) {
    return nlohmann::json::parse(readAll(fs::path(VEK_SOURCE_DIR) / "resources/lang" / (std::string(code) + ".json")));
}
nlohmann::json englishTable() { return table("en"); }

// Every "%@" and "%d", left to right, as a search for either would find them. (A loop rather than
// std::regex, which GCC 12 warns about, wrongly, when built with the sanitizers.)
std::vector<std::string> placeholders(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '%' && (text[i + 1] == '@' || text[i + 1] == 'd')) {
            out.push_back(text.substr(i, 2));
            ++i;
        }
    }
    return out;
}

TEST(TranslationKeys, ScannerReadsCallsAsTheCompilerDoes) {
    auto keys = keysIn(
        "x = L(\"a\" \"b\\\"c\"); y = LN(\n  \"%d n\", 2); z = LN(key); w = myL(\"no\");"
        " v = qL(\"q %@\", n); u = myqL(\"no\");",
        "t");
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].text, "ab\"c");
    EXPECT_FALSE(keys[0].counted);
    EXPECT_EQ(keys[1].text, "%d n");
    EXPECT_TRUE(keys[1].counted);
    EXPECT_EQ(keys[2].text, "q %@");
    EXPECT_FALSE(keys[2].counted);
}

TEST(TranslationKeys, EveryKeyInTheSourcesHasAnEnglishText) {
    const auto table = englishTable();
    const auto keys = sourceKeys();
    ASSERT_FALSE(keys.empty()) << "no L/LN calls found under " << VEK_SOURCE_DIR;
    for (const Key& key : keys) {
        EXPECT_TRUE(table.contains(key.text)) << key.where << ": no English text for \"" << key.text << "\"";
        // English counted phrases all change in the singular ("1 file", "2 files").
        if (key.counted) {
            EXPECT_TRUE(table.contains(key.text + "#one"))
                << key.where << ": no singular (#one) for \"" << key.text << "\"";
        }
    }
}

TEST(TranslationKeys, EnglishTextsKeepTheirPlaceholders) {
    const auto table = englishTable();
    ASSERT_TRUE(table.is_object());
    for (const auto& [key, value] : table.items()) {
        ASSERT_TRUE(value.is_string()) << key;
        const bool one = key.ends_with("#one");
        const std::string base = one ? key.substr(0, key.size() - 4) : key;
        if (one) {
            EXPECT_TRUE(table.contains(base)) << "singular without a plain entry: " << key;
        }
        EXPECT_EQ(placeholders(value.get<std::string>()), placeholders(base)) << key;
    }
}

// The Vietnamese table holds the keys whose wording names another desktop's tools (besides keys
// reworded for their Vietnamese alone), and only keys the program uses: a key reworded in the sources
// must not leave a stale entry behind.
TEST(TranslationKeys, VietnameseTableRewordsEveryKeyThatNamesAnotherDesktop) {
    const auto vi = table("vi");
    ASSERT_TRUE(vi.is_object());
    std::set<std::string> used;
    for (const Key& key : sourceKeys()) used.insert(key.text);
    const char* foreign[] = {"Finder", "macOS", "iCloud"};
    auto namesAnotherDesktop = [&](const std::string& text) {
        for (const char* word : foreign)
            if (text.find(word) != std::string::npos) return true;
        return false;
    };
    for (const std::string& key : used) {
        if (!namesAnotherDesktop(key)) continue;
        ASSERT_TRUE(vi.contains(key)) << "no Vietnamese wording for this desktop: \"" << key << "\"";
        EXPECT_FALSE(namesAnotherDesktop(vi[key].get<std::string>())) << key;
    }
    for (const auto& [key, value] : vi.items()) {
        EXPECT_TRUE(used.contains(key)) << "not used by the program: \"" << key << "\"";
        ASSERT_TRUE(value.is_string()) << key;
        EXPECT_EQ(placeholders(value.get<std::string>()), placeholders(key)) << key;
    }
}

// The code point that starts at `pos` in UTF-8 `text`, and where the next one starts.
char32_t codePointAt(const std::string& text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (int i = 1; i < length && pos + i < text.size(); ++i) c = (c << 6) | (byte(pos + i) & 0x3F);
    pos += length;
    return c;
}

// Letters of Vietnamese words: ASCII ones and the Latin blocks with the marked vowels and "đ".
bool isLetter(char32_t c) {
    return (c < 0x80 && std::isalpha(static_cast<int>(c))) || (c >= 0xC0 && c <= 0x24F) || (c >= 0x1E00 && c <= 0x1EFF);
}

// The open syllables ending in "oa", "oe" or "uy" whose tone mark sits on the first vowel ("xóa",
// "hủy", "tùy") in `text`.
std::vector<std::string> marksOnTheFirstVowel(const std::string& text) {
    static const std::set<std::string> marked = {"ò", "ó", "ỏ", "õ", "ọ", "ù", "ú", "ủ", "ũ", "ụ"};
    std::vector<std::string> found;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        codePointAt(text, pos);
        const std::string vowel = text.substr(start, pos - start);
        if (!marked.contains(vowel) || pos >= text.size()) continue;
        const bool u = vowel == "ù" || vowel == "ú" || vowel == "ủ" || vowel == "ũ" || vowel == "ụ";
        const char next = text[pos];
        if (u ? next != 'y' : next != 'a' && next != 'e') continue;
        std::size_t after = pos + 1;
        if (after < text.size() && isLetter(codePointAt(text, after))) continue;  // a closed syllable: "toán"
        found.push_back(text.substr(start, pos + 1 - start));
    }
    return found;
}

// Vietnamese writes the tone of "oa", "oe", "uy" at the end of a word in two ways ("xoá" and "xóa");
// the texts shown keep to the one most of them use, on the second vowel.
TEST(TranslationKeys, VietnameseShownPutsTheToneOfOaOeUyOnTheSecondVowel) {
    EXPECT_EQ(marksOnTheFirstVowel("xóa, Hủy, tùy chọn, hoè"), (std::vector<std::string>{"óa", "ủy", "ùy"}));
    EXPECT_TRUE(marksOnTheFirstVowel("xoá, huỷ, tuỳ chọn, toán, thuý, của").empty());

    const auto vi = table("vi");
    for (const Key& key : sourceKeys()) {
        const std::string shown = vi.contains(key.text) ? vi[key.text].get<std::string>() : key.text;
        EXPECT_TRUE(marksOnTheFirstVowel(shown).empty()) << key.where << ": \"" << shown << "\"";
    }
}

}  // namespace
