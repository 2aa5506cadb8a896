// SPDX-License-Identifier: GPL-3.0-or-later
// What a job's patterns and cache tags leave out, decided without a run: the patterns as a pure
// function, the tags and the preview on real folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "core/fs/ForwardingFileSystem.h"
#include "core/fs/PosixFileSystem.h"
#include "core/lang/Lang.h"
#include "core/leaveout/CacheTag.h"
#include "core/leaveout/LeaveOut.h"
#include "core/leaveout/LeaveOutFilter.h"
#include "core/leaveout/LeaveOutPreview.h"
#include "core/leaveout/LeaveOutSuggestions.h"
#include "core/walk/TreeWalker.h"
#include "support/TempDir.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

LeaveOut rules(const std::vector<std::string>& lines) {
    auto parsed = LeaveOut::parse(lines);
    EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().reason);
    return parsed ? *parsed : LeaveOut{};
}

const std::string kSignature(cacheTagSignature);

}  // namespace

TEST(LeaveOutPatterns, MatchNamesAndPathsAsIgnoreFilesDo) {
    struct Case {
        std::string pattern;
        std::string path;
        bool folder;
        bool leftOut;
    };
    const std::string latin1 = "caf\xe9.tmp";  // not UTF-8
    const Case cases[] = {
        // A name anywhere.
        {"*.tmp", "a.tmp", false, true},
        {"*.tmp", "deep/er/a.tmp", false, true},
        {"*.tmp", "a.tmp.txt", false, false},
        {"*.tmp", "tmp", false, false},
        {"*.tmp", ".tmp", false, true},  // * matches no character too
        {"*\\*x", "a*x", false, true},
        {"*.tmp", latin1, false, true},
        {"caf?.tmp", latin1, false, true},             // one byte where a name is not UTF-8
        {"caf?.tmp", "caf\xc3\xa9.tmp", false, true},  // one character where it is
        {"Cache", "cache", true, false},               // letter case as written
        {"cache.js", "src/cache.js", false, true},
        {"[Cc]ache", "Cache", true, true},
        {"[!C]ache", "Cache", true, false},
        {"[a-c]x", "bx", false, true},
        {"\\*star", "*star", false, true},
        {"\\*star", "xstar", false, false},
        // A folder anywhere; a file of that name stays.
        {"node_modules/", "node_modules", true, true},
        {"node_modules/", "web/app/node_modules", true, true},
        {"node_modules/", "node_modules", false, false},
        // Only at the top.
        {"/Downloads/", "Downloads", true, true},
        {"/Downloads/", "Work/Downloads", true, false},
        {"/notes.txt", "notes.txt", false, true},
        {"/notes.txt", "a/notes.txt", false, false},
        // Anchored forms of every shortcut the matcher takes: a plain name, "*" and an ending, one
        // segment with wildcards, "**".
        {"/*.iso", "x.iso", false, true},
        {"/*.iso", "Documents/taxes/2024.iso", false, false},
        {"/*cache/", "buildcache", true, true},
        {"/*cache/", "Projects/x/buildcache", true, false},
        {"/notes", "a/notes", true, false},
        {"/n?tes", "notes", false, true},
        {"/n?tes", "a/notes", false, false},
        {"/[a-c]x", "a/bx", false, false},
        {"/*", "a", true, true},
        {"/*", "a/b", false, false},
        {"/**", "a/b", false, true},
        {"*.iso/", "a/x.iso", true, true},
        {"docs/*.pdf", "docs/a.pdf", false, true},  // a slash inside anchors too
        {"docs/*.pdf", "x/docs/a.pdf", false, false},
        {"docs/*.pdf", "docs/sub/a.pdf", false, false},  // * never crosses a folder
        // Any depth.
        {"**/build/", "build", true, true},
        {"**/build/", "a/b/build", true, true},
        {"a/**/b", "a/b", false, true},
        {"a/**/b", "a/x/y/b", false, true},
        {"a/**/b", "x/a/b", false, false},
        {"logs/**", "logs/x", false, true},
        {"logs/**", "logs/x/y.log", false, true},
        {"logs/**", "logs", true, false},  // what is inside, not the folder itself
        {"a/**/**/b", "a/b", false, true},
        {"a/**/**/b", "a/x/y/z/b", false, true},
        {"/.var/app/*/cache/", ".var/app/org.x.Y/cache", true, true},
        {"/.var/app/*/cache/", ".var/app/org.x.Y/data/cache", true, false},
        // Letter case as written, unless the line starts with "(?i)"; then composition does not count either.
        {"*.jpg", "DCIM/IMG_1.JPG", false, false},
        {"(?i)*.jpg", "DCIM/IMG_1.JPG", false, true},
        {"(?i)*.JPG", "img.jpg", false, true},
        {"(?i)/Downloads/", "downloads", true, true},
        {"(?i)/Downloads/", "x/downloads", true, false},
        {"(?i)Build", "BUILD", true, true},
        {"(?i)[A-C]x", "bX", false, true},
        {"(?i)caf?", "CAF\xc3\x89", false, true},
        {"(?i)\xc3\xa4*",
         "A\xcc\x88"
         "b",
         false, true},  // a decomposed Ä
        {"(?i)docs/**/draft", "Docs/A/DRAFT", false, true},
        // Blanks at the end are dropped unless kept by a backslash; at the start they are part of it.
        {"*.bak   ", "a.bak", false, true},
        {"trail\\ ", "trail ", false, true},
        {"trail\\ ", "trail", false, false},
        {" lead", "lead", false, false},
    };
    for (const auto& c : cases) {
        const LeaveOut r = rules({c.pattern});
        EXPECT_EQ(r.match(c.path, c.folder) != LeaveOut::npos, c.leftOut) << c.pattern << " / " << c.path;
    }
}

TEST(LeaveOutPatterns, CommentsBlanksAndProblemsByLine) {
    Lang::shared().install("vi", {});
    const LeaveOut r = rules({"# caches", "", "   ", "\\#hash", "*.o"});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r.text(0), "\\#hash");
    EXPECT_EQ(r.line(1), 5u);
    EXPECT_NE(r.match("#hash", false), LeaveOut::npos);
    EXPECT_EQ(r.match("x.o", false), 1u);

    struct Bad {
        std::string pattern;
        const char* reason;
    };
    const Bad bad[] = {
        {"!keep.txt", "Không có mẫu phủ định (!): mỗi dòng chỉ bỏ qua thêm"},
        {"a//b", "Hai dấu / liền nhau"},
        {"/", "Mẫu không có tên nào: nó sẽ bỏ qua cả thư mục gốc"},
        {"../x", "Không dùng được . hay .. trong mẫu"},
        {"[abc", "Thiếu dấu ] đóng nhóm ký tự"},
        {"a***", "** chỉ đứng riêng giữa hai dấu /, ví dụ **/build/"},
        {"x**/y", "** chỉ đứng riêng giữa hai dấu /, ví dụ **/build/"},
        {"end\\", "Dấu \\ ở cuối dòng không giữ được ký tự nào"},
    };
    for (const auto& b : bad) {
        const auto parsed = LeaveOut::parse({"*.tmp", "# fine", b.pattern});
        ASSERT_FALSE(parsed.has_value()) << b.pattern;
        EXPECT_EQ(parsed.error(), (PatternProblem{3, b.reason})) << b.pattern;
    }
    EXPECT_TRUE(LeaveOut::parse({"\\!literal", "[]x]", "**"}).has_value());
}

// What would be read another way than the user meant, or could never match inside the source, is
// refused with a reason that says what to write; the escapes that do mean something stay.
TEST(LeaveOutPatterns, ForeignPathsAndUnsupportedSetsAreRefusedWithWhatToWrite) {
    Lang::shared().install("vi", {});
    struct Bad {
        std::string pattern;
        std::string reasonStart;
    };
    const Bad bad[] = {
        {"[z-a]", "Khoảng ký tự bị ngược"},
        {"x[b-a]y/", "Khoảng ký tự bị ngược"},
        {"[[:alpha:]]", "Không có lớp ký tự như [:alpha:]"},
        {"*.[[:digit:]]", "Không có lớp ký tự như [:alpha:]"},
        {"a\\/b", "Dấu \\ không giữ được dấu /"},
        {"Documents\\Work", "Dấu \\ chỉ đứng trước một ký tự đặc biệt"},
        {"C:\\Users\\me\\Downloads", "Đây là đường dẫn kiểu Windows"},
        {"d:/Games/", "Đây là đường dẫn kiểu Windows"},
        {"~/Downloads", "Dấu ~ ở đây không phải thư mục nhà"},
        {"~", "Dấu ~ ở đây không phải thư mục nhà"},
        {"/home/me/Downloads/", "Đây là đường dẫn đầy đủ: mẫu được đọc từ bên trong thư mục gốc, hãy viết /Downloads/"},
        {"/home/me", "Đây là chính thư mục gốc"},
    };
    for (const auto& b : bad) {
        const auto parsed = LeaveOut::parse({"*.tmp", b.pattern}, "/home/me/");
        ASSERT_FALSE(parsed.has_value()) << b.pattern;
        EXPECT_EQ(parsed.error().line, 2u) << b.pattern;
        EXPECT_TRUE(parsed.error().reason.starts_with(b.reasonStart)) << b.pattern << ": " << parsed.error().reason;
    }
    // Escapes of special characters, a range the right way round, and paths that are the source's
    // own only by name.
    for (const char* good :
         {"[a-z]", "[a-a]", "\\*x", "\\ lead", "\\~tilde", "\\#x", "/home/meals/", "home/me/x", "x~/y", "[\\]]"})
        EXPECT_TRUE(LeaveOut::parse({good}, "/home/me").has_value()) << good;
    // The root folder as source holds every absolute path.
    EXPECT_TRUE(LeaveOut::parse({"/home/me/Downloads/"}, "/").has_value());
    EXPECT_TRUE(LeaveOut::parse({"/data/old/"}, "/data").has_value());  // may be its own folder "data"
    EXPECT_TRUE(LeaveOut::parse({"/home/me/Downloads/"}).has_value());
}

// One rule for blanks, the one the editor compares lines by: spaces at the end go unless a
// backslash keeps one; a blank at the start and a tab are part of the name, and said to matter.
TEST(LeaveOutPatterns, BlanksHaveOneRuleAndThoseThatMatterAreTold) {
    struct Case {
        std::string line;
        std::string pattern;
        bool matter;
    };
    const Case cases[] = {
        {"*.bak   ", "*.bak", false},
        {"*.bak\r", "*.bak", false},
        {"trail\\ ", "trail\\ ", true},
        {"trail\\\\ ", "trail\\\\", false},  // the backslash is kept by the one before it
        {" /.cache/", " /.cache/", true},
        {"\t/.cache/", "\t/.cache/", true},
        {"build\t", "build\t", true},
        {"build\t  ", "build\t", true},
        {"   ", "", false},
        {"# note ", "# note", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LeaveOut::patternText(c.line), c.pattern) << c.line;
        EXPECT_EQ(LeaveOut::blanksMatter(c.line), c.matter) << c.line;
    }
    EXPECT_EQ(rules({"build\t"}).match("build", true), LeaveOut::npos);
    EXPECT_NE(rules({"build\t"}).match("build\t", true), LeaveOut::npos);
}

TEST(LeaveOutPatterns, ListsThatLeaveOutEverythingWhateverTheNamesAreFound) {
    for (const char* all : {"*", "**", "/*", "/**", "**/*", "**/**/*"}) {
        const LeaveOut r = rules({"*.tmp", all});
        EXPECT_EQ(r.everything(), 1u) << all;
        EXPECT_FALSE(r.foldersOnly(1)) << all;
    }
    for (const char* folders : {"*/", "**/", "/*/", "/**/"}) {
        const LeaveOut r = rules({folders});
        EXPECT_EQ(r.everything(), 0u) << folders;
        EXPECT_TRUE(r.foldersOnly(0)) << folders;
    }
    for (const char* some : {"*.*", "?*", "*/**", "a/*", "**/a", "/*a"})
        EXPECT_EQ(rules({some}).everything(), LeaveOut::npos) << some;
}

TEST(LeaveOutPatterns, FirstMatchingPatternIsNamedAndFolderKindIsAskedOnlyWhenItMatters) {
    const LeaveOut r = rules({"*.log", "build/", "/top.log"});
    EXPECT_EQ(r.match("top.log", false), 0u);  // both match: the first answers
    EXPECT_EQ(r.match("x/build", true), 1u);
    EXPECT_TRUE(r.mayMatchFolder("x/build"));
    EXPECT_FALSE(r.mayMatchFolder("x/other"));
    EXPECT_FALSE(rules({"*.log"}).mayMatchFolder("a.log"));  // matches whatever it is
}

TEST(LeaveOutSuggestions, OfferedBelowHomeOnlyAndTakenLiterally) {
    const std::vector<std::string> atHome = {"/.cache/", "/.local/share/Trash/", "/.thumbnails/", "/.var/app/*/cache/"};
    EXPECT_EQ(suggestedLeaveOut("/home/an", "/home/an"), atHome);
    EXPECT_EQ(suggestedLeaveOut("/home", "/home/an")[0], "/an/.cache/");
    EXPECT_EQ(suggestedLeaveOut("/", "/home/an")[3], "/home/an/.var/app/*/cache/");
    EXPECT_EQ(suggestedLeaveOut("/home", "/home/a[1]*")[0], "/a\\[1\\]\\*/.cache/");
    EXPECT_TRUE(suggestedLeaveOut("/home/an/Documents", "/home/an").empty());
    EXPECT_TRUE(suggestedLeaveOut("/home/anna", "/home/an").empty());
    EXPECT_TRUE(suggestedLeaveOut("/data", "/home/an").empty());
    // Each is a pattern the rules take, and it matches only where the desktop keeps it.
    const LeaveOut r = rules(suggestedLeaveOut("/home", "/home/a[1]*"));
    EXPECT_NE(r.match("a[1]*/.cache", true), LeaveOut::npos);
    EXPECT_EQ(r.match("a[1]*/Projects/.cache", true), LeaveOut::npos);
    EXPECT_EQ(r.match("a1x/.cache", true), LeaveOut::npos);
}

TEST(CacheTags, OnlyARegularFileStartingWithTheSignatureCounts) {
    TempDir dir;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool tagged;
    };
    const Case cases[] = {
        {"signature", [](const fs::path& d) { writeFile(d / "CACHEDIR.TAG", kSignature); }, true},
        {"signature and more",
         [](const fs::path& d) { writeFile(d / "CACHEDIR.TAG", kSignature + "\n# This file is a cache tag.\n"); },
         true},
        {"wrong signature",
         [](const fs::path& d) { writeFile(d / "CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc56"); },
         false},
        {"short", [](const fs::path& d) { writeFile(d / "CACHEDIR.TAG", kSignature.substr(0, 42)); }, false},
        {"lower-case name", [](const fs::path& d) { writeFile(d / "cachedir.tag", kSignature); }, false},
        {"link to a tag",
         [](const fs::path& d) {
             writeFile(d / "real", kSignature);
             fs::create_symlink("real", d / "CACHEDIR.TAG");
         },
         false},
        {"folder of that name", [](const fs::path& d) { fs::create_directories(d / "CACHEDIR.TAG"); }, false},
        {"fifo of that name", [](const fs::path& d) { ::mkfifo((d / "CACHEDIR.TAG").c_str(), 0600); }, false},
    };
    for (const auto& c : cases) {
        const fs::path folder = dir / c.name;
        fs::create_directories(folder);
        c.make(folder);
        FileSystem& fsys = systemFileSystem();
        Fd fd(fsys, fsys.openDirectory(AT_FDCWD, folder.c_str(), true));
        DirectoryListing listing;
        ASSERT_EQ(fsys.listEntries(fd.get(), listing), 0);
        EXPECT_EQ(holdsCacheTag(fsys, fd.get(), listing), c.tagged) << c.name;
    }
}

TEST(LeaveOutPreviewTest, CountsWhatEachPatternAndEachCacheFolderLeavesOut) {
    TempDir dir;
    const fs::path src = dir / "Home";
    writeFile(src / "keep.txt", "kept");
    writeFile(src / "a.tmp", "12345");
    writeFile(src / "deep/b.tmp", "123");
    writeFile(src / "web/node_modules/x/index.js", "1234567");
    writeFile(src / "web/node_modules/y.js", "12");
    writeFile(src / "web/node_modules/z.tmp", "1");  // inside a folder left out already: counted once
    writeFile(src / "thumbs/CACHEDIR.TAG", kSignature);
    writeFile(src / "thumbs/t1.png", "1234");
    writeFile(src / "thumbs/sub/t2.png", "12");
    writeFile(src / "Photos/p.jpg", "photo");

    const LeaveOut r = rules({"*.tmp", "node_modules/", "/Downloads/"});
    const LeaveOutPreview preview = previewLeaveOut(systemFileSystem(), src, r, {}, 1);
    ASSERT_TRUE(preview.complete);
    ASSERT_EQ(preview.patterns.size(), 3u);
    EXPECT_EQ(preview.patterns[0], (LeaveOutPreview::Row{2, 8, {"a.tmp"}}));
    EXPECT_EQ(preview.patterns[1], (LeaveOutPreview::Row{3, 10, {"web/node_modules/"}}));
    EXPECT_EQ(preview.patterns[2], LeaveOutPreview::Row{});
    // The tag itself is copied: it tells why the folder is empty in the copy.
    EXPECT_EQ(preview.cacheFolders, (LeaveOutPreview::Row{2, 6, {"thumbs/sub/"}}));

    // A count cancelled half-way says so; a source that is not there cannot be counted.
    int asked = 0;
    EXPECT_FALSE(previewLeaveOut(systemFileSystem(), src, r, [&] { return ++asked > 3; }).complete);
    EXPECT_FALSE(previewLeaveOut(systemFileSystem(), dir / "gone", r, {}).complete);
}

// A drive whose listings give no kinds (as some network and FUSE file systems do), counting the looks
// at single entries.
class UntypedListings final : public ForwardingFileSystem {
public:
    UntypedListings() : ForwardingFileSystem(systemFileSystem()) {}
    int listEntries(int fd, DirectoryListing& listing) override { return FileSystem::listEntries(fd, listing); }
    int stat(int dirfd, const char* name, struct stat& st) override {
        looked.emplace_back(name);
        return ForwardingFileSystem::stat(dirfd, name, st);
    }
    std::vector<std::string> looked;
};

TEST(LeaveOutFilterInWalks, LeftOutEntriesAreNeverReportedAndKindsAreReadOnlyForFolderPatterns) {
    TempDir dir;
    writeFile(dir / "keep/a.txt", "a");
    writeFile(dir / "build/out.o", "o");
    writeFile(dir / "keep/build", "a file named like the folder pattern");
    writeFile(dir / "x.tmp", "t");
    UntypedListings drive;
    const LeaveOut r = rules({"build/", "*.tmp"});
    LeaveOutFilter filter(drive, r);
    TreeWalker walk(drive, Fd(drive, drive.openDirectory(AT_FDCWD, dir.path().c_str(), true)), {},
                    TreeWalker::Attributes::onDemand);
    walk.filter([&](int fd, std::string_view folder, DirectoryListing& listing) { filter.apply(fd, folder, listing); });
    ASSERT_EQ(walk.open(), 0);
    std::vector<std::string> seen;
    while (walk.next()) seen.emplace_back(walk.relativePath());
    EXPECT_EQ(seen, (std::vector<std::string>{"keep", "keep/a.txt", "keep/build"}));
    EXPECT_EQ(filter.leftOut(), 2);
    // "build" twice by the filter (the folder, then the file of that name); the walk itself looks at
    // what it reports, never at what was left out.
    EXPECT_EQ(std::count(drive.looked.begin(), drive.looked.end(), "build"), 3);
    EXPECT_EQ(std::count(drive.looked.begin(), drive.looked.end(), "x.tmp"), 0);
    EXPECT_EQ(std::count(drive.looked.begin(), drive.looked.end(), "out.o"), 0);
}
