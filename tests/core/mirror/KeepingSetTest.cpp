// SPDX-License-Identifier: GPL-3.0-or-later
// The set of match keys a mirroring run keeps: a key the walk met is always found, whatever order
// the keys came in and however many; a key it did not meet is not, down to a single byte.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/mirror/KeepingSet.h"

using namespace vek;

namespace {

KeepingSet holding(const std::vector<std::string>& keys) {
    KeepingSet set;
    for (const auto& key : keys) set.insert(key);
    return set;
}

// Keys made to sit beside each other byte for byte: across the hash's eight-byte blocks, with a
// zero byte at the end, bytes that are not UTF-8.
const std::vector<std::string> kNeighbours = {
    "",
    std::string(1, '\0'),
    "a",
    std::string("a\0", 2),
    "abcdefg",
    "abcdefgh",
    "abcdefghi",
    "abcdefgh" + std::string(1, '\0'),
    std::string(16, 'x'),
    std::string(17, 'x'),
    "caf\xe9",
    "caf\xc3\xa9",
    "docs/report.txt",
    "docs/report.txT",
    "docs/Report.txt",
};

}  // namespace

TEST(KeepingSet, FindsWhatWasInsertedAndNothingElse) {
    struct Case {
        const char* name;
        std::vector<std::string> inserted;
        std::vector<std::string> absent;
    };
    std::vector<Case> cases = {
        {"nothing inserted", {}, kNeighbours},
        {"one key", {"docs/report.txt"}, {"docs/report.txT", "docs/Report.txt", "docs", "", "docs/report.txt/"}},
        {"keys that differ in a byte or a length",
         {"abcdefgh", "", "a", "caf\xe9", std::string(16, 'x')},
         {std::string(1, '\0'), std::string("a\0", 2), "abcdefg", "abcdefghi", "caf\xc3\xa9", std::string(17, 'x')}},
        {"every neighbour", kNeighbours, {"b", "abcdefgi", std::string(15, 'x')}},
    };
    // Far more keys than the first block holds, inserted out of order: the set grows and sorts.
    Case many{"five thousand keys, out of order", {}, {}};
    for (int i = 4999; i >= 0; --i) many.inserted.push_back("folder/" + std::to_string(i * 7919 % 5000));
    for (int i = 5000; i < 5100; ++i) many.absent.push_back("folder/" + std::to_string(i));
    cases.push_back(many);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const KeepingSet set = holding(c.inserted);
        for (const auto& key : c.inserted) EXPECT_TRUE(set.contains(key)) << key;
        for (const auto& key : c.absent) EXPECT_FALSE(set.contains(key)) << key;
        EXPECT_EQ(set.size(), c.inserted.size());
    }
}

TEST(KeepingSet, KeysInsertedAfterALookUpAreFoundToo) {
    KeepingSet set;
    set.insert("b");
    EXPECT_TRUE(set.contains("b"));
    EXPECT_FALSE(set.contains("a"));
    set.insert("a");
    set.finish();
    set.insert("c");
    for (const char* key : {"a", "b", "c"}) EXPECT_TRUE(set.contains(key)) << key;
    EXPECT_FALSE(set.contains("d"));
}

TEST(KeepingSet, AKeyMetTwiceCountsTwiceAndIsFound) {
    KeepingSet set = holding({"same", "same", "other"});
    EXPECT_EQ(set.size(), 3u);
    EXPECT_TRUE(set.contains("same"));
    EXPECT_TRUE(set.contains("other"));
}

TEST(KeepingSet, AMoveTakesTheKeysAndLeavesAnEmptySet) {
    KeepingSet first = holding({"a", "b"});
    KeepingSet second(std::move(first));
    EXPECT_TRUE(second.contains("a"));
    EXPECT_TRUE(second.contains("b"));
    EXPECT_EQ(first.size(), 0u);  // NOLINT(bugprone-use-after-move): a moved-from set is empty by design
    EXPECT_FALSE(first.contains("a"));

    KeepingSet third = holding({"c"});
    third = std::move(second);
    EXPECT_TRUE(third.contains("a"));
    EXPECT_FALSE(third.contains("c"));
    EXPECT_EQ(second.size(), 0u);  // NOLINT(bugprone-use-after-move)
    // A moved-from set takes keys again.
    second.insert("d");
    EXPECT_TRUE(second.contains("d"));
}
