// SPDX-License-Identifier: GPL-3.0-or-later
// A look at a version before restoring it, on copies the real engine made: a private read-only copy
// under the file's name, the bytes of a version and of the current file, never through a link in
// the copy; and the side-by-side comparison of two texts, line by line.
#include <sys/stat.h>

#include <fstream>

#include "core/base/TextDiff.h"
#include "core/fs/PosixFileSystem.h"
#include "core/restore/VersionPreview.h"
#include "support/EngineFixture.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

// An ofstream creates the file but not the folders above it, so these come first. An existing file
// is truncated: a second call replaces the text.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string read(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Two runs over one changed file leave both states to look at: the copy holds the second text, the
// versions folder keeps the first under the name of a run.
class VersionPreviewTest : public EngineFixture {
protected:
    VersionPreviewTest() {
        write(source() / "Thư/đơn.txt", "bản một\n");
        run();
        write(source() / "Thư/đơn.txt", "bản hai, dài hơn\n");
        run();
        // The first run had nothing to replace, so one run folder is expected here. With several,
        // the last one met would win, in no set order.
        for (const auto& entry : fs::directory_iterator(target() / ".vekbackup-versions"))
            if (entry.is_directory()) runName = entry.path().filename();
        fs::create_directory(dir / "looks");
        fs::permissions(dir / "looks", fs::perms::owner_all);
    }
    std::string runName;
};

}  // namespace

TEST_F(VersionPreviewTest, APrivateReadOnlyCopyUnderTheFilesName) {
    FileSystem& files = systemFileSystem();
    auto copied = copyForPreview(files, target(), {"Thư/đơn.txt", runName}, dir / "looks");
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(copied->filename(), "đơn.txt");
    EXPECT_EQ(read(*copied), "bản một\n");
    // The mask keeps all mode bits, so this demands exactly 0400: no write bit, nothing for group
    // or others.
    EXPECT_EQ(fs::status(*copied).permissions() & fs::perms::all, fs::perms::owner_read);
    // The same name again: a look of its own; the current copy too.
    auto current = copyForPreview(files, target(), {"Thư/đơn.txt", std::nullopt}, dir / "looks");
    ASSERT_TRUE(current);
    EXPECT_NE(*current, *copied);
    EXPECT_EQ(read(*current), "bản hai, dài hơn\n");
    EXPECT_EQ(read(target() / "Thư/đơn.txt"), "bản hai, dài hơn\n") << "the copy is as it was";

    auto older = readVersion(files, target(), {"Thư/đơn.txt", runName}, 100);
    ASSERT_TRUE(older);
    EXPECT_EQ(*older, "bản một\n");
    // The text has eight characters, over the limit of 3: the call fails with a negative errno
    // value instead of handing back a cut text.
    EXPECT_EQ(readVersion(files, target(), {"Thư/đơn.txt", runName}, 3).error(), -EFBIG);
    auto now = readCurrent(files, source(), "Thư/đơn.txt", 100);
    ASSERT_TRUE(now);
    EXPECT_EQ(*now, "bản hai, dài hơn\n");
}

TEST_F(VersionPreviewTest, NoLinkInTheCopyIsFollowed) {
    write(dir / "secret.txt", "not in the copy");
    // One link is the last part of a path, the other a folder on the way. Both lead to a file that
    // exists, so a refusal cannot be mistaken for a missing file.
    fs::create_symlink(dir / "secret.txt", target() / "Thư/link.txt");
    fs::create_directory_symlink(dir.path(), target() / "elsewhere");
    FileSystem& files = systemFileSystem();
    EXPECT_FALSE(copyForPreview(files, target(), {"Thư/link.txt", std::nullopt}, dir / "looks"));
    EXPECT_FALSE(copyForPreview(files, target(), {"elsewhere/secret.txt", std::nullopt}, dir / "looks"));
    EXPECT_FALSE(readVersion(files, target(), {"../secret.txt", std::nullopt}, 100));
    EXPECT_FALSE(readVersion(files, target(), {"Thư/link.txt", std::nullopt}, 100));
    // A refused look leaves nothing behind, not even an empty folder.
    EXPECT_TRUE(fs::is_empty(dir / "looks"));
}

TEST(TextDiff, LinesSideBySide) {
    using K = DiffRow::Kind;
    // Between the matches "một" and "ba" one line faces one line, which gives a single changed
    // row. Between "ba" and "năm" only the left has a line, so "bốn" is removed.
    const auto rows = lineDiff("một\nhai\nba\nbốn\nnăm\n", "một\nHAI\nba\nnăm\nsáu\n");
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, (std::vector<DiffRow>{{K::same, "một", "một"},
                                           {K::changed, "hai", "HAI"},
                                           {K::same, "ba", "ba"},
                                           {K::removed, "bốn", std::nullopt},
                                           {K::same, "năm", "năm"},
                                           {K::added, std::nullopt, "sáu"}}));
    EXPECT_EQ(lineDiff("a\r\nb", "a\nb")->size(), 2u) << "line ends do not differ";
    EXPECT_EQ(lineDiff("", "x")->front(), (DiffRow{K::added, std::nullopt, "x"}));
    EXPECT_TRUE(lineDiff("same\n", "same\n")->front().kind == K::same);

    std::string many, others;
    for (int i = 0; i < 5000; ++i) {
        many += std::to_string(i) + "\n";
        others += "x" + std::to_string(i) + "\n";
    }
    EXPECT_FALSE(lineDiff(many, others)) << "too different to align";
    EXPECT_TRUE(lineDiff(many + "end\n", many)) << "the common lines at the ends cost nothing";

    EXPECT_TRUE(isComparableText("Tiếng Việt\n"));
    // The length is given because a string built from the literal alone would end at the NUL and
    // hold just "a".
    EXPECT_FALSE(isComparableText(std::string("a\0b", 3)));
    // 0xE9 opens a three-byte UTF-8 sequence, but the text ends there.
    EXPECT_FALSE(isComparableText("caf\xe9"));
}
