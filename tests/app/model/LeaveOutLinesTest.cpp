// SPDX-License-Identifier: GPL-3.0-or-later
// The "Leave out" editor's lines: split and joined back unchanged, a line added or taken out as a
// suggestion's box asks, the blank lines at the end dropped before storing.
#include <gtest/gtest.h>

#include "app/model/LeaveOutLines.h"

namespace vek {
namespace {

using Lines = std::vector<std::string>;

// Joining has to undo splitting for each of these texts, so that an editor opened and stored
// without a change gives back the same bytes: blank lines, a final line break and spaces at the
// end all count.
TEST(LeaveOutLines, SplitAndJoinGiveBackTheText) {
    for (const std::string text : {"", "a", "a\nb", "a\n", "\n\n", "*.tmp\n# c\n\nbuild/\n  "}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(joinLines(splitLines(text)), text);
    }
    // A line break stands between lines and does not end one: "a\n" gives "a" and an empty line,
    // which is what lets the join put the final break back. The empty text is one empty line, not
    // an empty list.
    EXPECT_EQ(splitLines("a\n"), (Lines{"a", ""}));
    EXPECT_EQ(splitLines(""), (Lines{""}));
}

TEST(LeaveOutLines, AddingTakingOutAndTrimming) {
    struct Case {
        const char* name;
        Lines lines;
        Lines added;     // withLine(lines, "/.cache/")
        Lines takenOut;  // withoutLine(lines, "/.cache/")
        Lines trimmed;   // withoutTrailingBlanks(lines)
    };
    const Case cases[] = {
        {"empty editor", {""}, {"/.cache/"}, {""}, {}},
        {"present", {"*.tmp", "/.cache/", "x"}, {"*.tmp", "/.cache/", "x"}, {"*.tmp", "x"}, {"*.tmp", "/.cache/", "x"}},
        {"present with spaces at the end and a line end, twice",
         {"/.cache/  ", "a", "/.cache/\r"},
         {"/.cache/  ", "a", "/.cache/\r"},
         {"a"},
         {"/.cache/  ", "a", "/.cache/\r"}},
        // A blank at the start is part of the pattern, as a run reads it: that line is another one.
        {"a blank at the start",
         {" /.cache/", "a"},
         {" /.cache/", "a", "/.cache/"},
         {" /.cache/", "a"},
         {" /.cache/", "a"}},
        {"a tab at the end", {"/.cache/\t"}, {"/.cache/\t", "/.cache/"}, {"/.cache/\t"}, {"/.cache/\t"}},
        {"blank lines at the end", {"a", "", "  ", ""}, {"a", "/.cache/"}, {"a", "", "  ", ""}, {"a"}},
        {"blank lines inside kept", {"a", "", "b"}, {"a", "", "b", "/.cache/"}, {"a", "", "b"}, {"a", "", "b"}},
        {"a comment naming it is not it", {"# /.cache/"}, {"# /.cache/", "/.cache/"}, {"# /.cache/"}, {"# /.cache/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withLine(c.lines, "/.cache/"), c.added);
        EXPECT_EQ(withoutLine(c.lines, "/.cache/"), c.takenOut);
        EXPECT_EQ(withoutTrailingBlanks(c.lines), c.trimmed);
        EXPECT_TRUE(hasLine(withLine(c.lines, "/.cache/"), "/.cache/"));
        EXPECT_FALSE(hasLine(withoutLine(c.lines, "/.cache/"), "/.cache/"));
    }
}

TEST(LeaveOutLines, AJobThatNeverChoseStartsFromTheSuggestions) {
    const Lines suggestions{"/.cache/", "/.thumbnails/"};
    EXPECT_EQ(initialLeaveOut(std::nullopt, suggestions), suggestions);
    // An empty list is a choice too: it must not be taken for nullopt, or suggestions a user took
    // out would come back.
    EXPECT_EQ(initialLeaveOut(Lines{}, suggestions), Lines{});
    EXPECT_EQ(initialLeaveOut(Lines{"*.tmp"}, suggestions), Lines{"*.tmp"});
}

}  // namespace
}  // namespace vek
