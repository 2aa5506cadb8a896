// SPDX-License-Identifier: GPL-3.0-or-later
// The walk of a folder on its own: which entries it reports and in which order, what it never
// enters, what a folder it cannot open or list costs, and the descriptors it holds on the way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/fs/ForwardingFileSystem.h"
#include "core/fs/PosixFileSystem.h"
#include "core/walk/FolderReadAhead.h"
#include "core/walk/TreeWalker.h"
#include "support/FaultyFileSystem.h"
#include "support/OpenDescriptors.h"
#include "support/TempDir.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

// One reported entry, as a caller of the walk sees it.
struct Seen {
    std::string path;
    std::size_t depth;
    bool folder;
    int statResult;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << "{" << s.path << ", depth " << s.depth << (s.folder ? ", folder" : "") << ", stat " << s.statResult
               << "}";
}

Fd openFolder(const fs::path& path) {
    return Fd(systemFileSystem(), ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

using Errors = std::vector<std::pair<std::string, int>>;

// Walks `root` to its end, entering every folder it may; `skip` names entries not to enter.
std::vector<Seen> walkAll(FileSystem& fs, const fs::path& root, Errors* errors = nullptr,
                          TreeWalker::Attributes attributes = TreeWalker::Attributes::all,
                          const std::set<std::string>& skip = {}) {
    TreeWalker walk(
        fs, openFolder(root),
        [&](std::string_view path, int error) {
            if (errors) errors->emplace_back(std::string(path), error);
        },
        attributes);
    std::vector<Seen> seen;
    if (walk.open() != 0) return seen;
    while (walk.next()) {
        seen.push_back({std::string(walk.relativePath()), walk.depth(), walk.isDirectory(), walk.statResult()});
        if (skip.count(seen.back().path)) walk.skipDescendants();
    }
    return seen;
}

std::vector<std::string> pathsOf(const std::vector<Seen>& seen) {
    std::vector<std::string> paths;
    for (const auto& s : seen) paths.push_back(s.path);
    return paths;
}

// The real file system, counting the reads of an entry's attributes by its name (not those of an
// open folder itself).
class EntryReads final : public ForwardingFileSystem {
public:
    int stat(int dirfd, const char* name, struct stat& st) override {
        if (name[0] != '\0') ++reads;
        return ForwardingFileSystem::stat(dirfd, name, st);
    }
    int reads = 0;
};

class TreeWalkerTest : public ::testing::Test {
protected:
    fs::path root() const { return dir / "src"; }
    void SetUp() override { fs::create_directories(root()); }
    TempDir dir;
};

}  // namespace

// A folder before its contents, names in byte order within each folder (capitals before small
// letters, an accented letter after every ASCII one), whether attributes are read as the walk goes,
// only when asked, or ahead on a second thread: only the moment of the reads differs.
TEST_F(TreeWalkerTest, AFolderComesBeforeItsContentsAndNamesInByteOrder) {
    writeFile(root() / "B.txt", "B");
    writeFile(root() / "_", "_");
    writeFile(root() / "a" / "z", "z");
    writeFile(root() / "a" / "y" / "x", "x");
    writeFile(root() / "a.txt", "a");
    writeFile(root() / "\xc3\xa9.txt", "e");
    fs::create_directories(root() / "empty");
    const std::vector<Seen> expected = {
        {"B.txt", 0, false, 0}, {"_", 0, false, 0},     {"a", 0, true, 0},
        {"a/y", 1, true, 0},    {"a/y/x", 2, false, 0}, {"a/z", 1, false, 0},
        {"a.txt", 0, false, 0}, {"empty", 0, true, 0},  {"\xc3\xa9.txt", 0, false, 0},
    };

    struct Case {
        const char* name;
        TreeWalker::Attributes attributes;
        bool readAhead;
    };
    const Case cases[] = {
        {"attributes as the walk goes", TreeWalker::Attributes::all, false},
        {"attributes when asked", TreeWalker::Attributes::onDemand, false},
        {"attributes read ahead", TreeWalker::Attributes::all, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<FolderReadAhead> prefetcher;
        if (c.readAhead) prefetcher.emplace(systemFileSystem());
        TreeWalker walk(systemFileSystem(), openFolder(root()), {}, c.attributes);
        if (prefetcher)
            walk.readAhead([&](int folderFd, const DirectoryListing& listing) {
                return prefetcher->start(folderFd, -1, listing);
            });
        ASSERT_EQ(walk.open(), 0);
        std::vector<Seen> seen;
        std::map<std::uint64_t, std::string> folderOfSerial;
        while (walk.next()) {
            const std::string path(walk.relativePath());
            const std::size_t slash = path.rfind('/');
            const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
            EXPECT_EQ(walk.name(), slash == std::string::npos ? path : path.substr(slash + 1));
            EXPECT_EQ(std::string(walk.cName()), std::string(walk.name()));
            EXPECT_EQ(walk.folderListing().name(walk.indexInFolder()), walk.name());
            // One number for the entries of one folder, another for every other folder's.
            EXPECT_EQ(folderOfSerial.emplace(walk.folderSerial(), folder).first->second, folder) << path;
            if (c.attributes == TreeWalker::Attributes::onDemand) {
                EXPECT_EQ(walk.statResult(), -1) << path << ": read before it was asked for";
                EXPECT_EQ(walk.readAttributes(), 0) << path;
            }
            struct stat st {};
            ASSERT_EQ(::lstat((root() / path).c_str(), &st), 0);
            EXPECT_EQ(walk.attributes().st_ino, st.st_ino) << path;
            EXPECT_EQ(walk.attributes().st_size, st.st_size) << path;
            seen.push_back({path, walk.depth(), walk.isDirectory(), walk.statResult()});
        }
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(folderOfSerial.size(), 3u);  // the root, a, a/y ("empty" holds no entry to tell)
    }

    // Asked for nothing, a walk on a drive whose listings tell folders from files reads no entry's
    // attributes.
    EntryReads counting;
    TreeWalker walk(counting, openFolder(root()), {}, TreeWalker::Attributes::onDemand);
    ASSERT_EQ(walk.open(), 0);
    std::vector<std::string> paths;
    while (walk.next()) paths.emplace_back(walk.relativePath());
    EXPECT_EQ(paths, pathsOf(expected));
    EXPECT_EQ(counting.reads, 0);
}

// Links are reported as themselves and never followed, whatever they point at; links, FIFOs and
// sockets are told to the caller as entries of another kind, in walk order.
TEST_F(TreeWalkerTest, LinksAndSpecialFilesAreReportedAndNeverEntered) {
    const fs::path outside = dir / "outside";
    writeFile(outside / "secret", "s");
    fs::create_directory_symlink(outside, root() / "dirlink");
    writeFile(root() / "plain", "p");
    fs::create_symlink(root() / "plain", root() / "filelink");
    fs::create_symlink(dir / "missing", root() / "dangling");
    ASSERT_EQ(::mkfifo((root() / "fifo").c_str(), 0600), 0);
    writeFile(root() / "sub" / "inner", "i");

    for (auto attributes : {TreeWalker::Attributes::all, TreeWalker::Attributes::onDemand}) {
        SCOPED_TRACE(attributes == TreeWalker::Attributes::all ? "attributes as the walk goes" : "when asked");
        std::vector<std::pair<std::string, mode_t>> others;
        TreeWalker walk(systemFileSystem(), openFolder(root()), {}, attributes);
        walk.onOtherEntry([&](std::string_view path, std::string_view name, mode_t mode) {
            EXPECT_EQ(path, name);  // all of them lie in the root here
            others.emplace_back(std::string(path), mode & S_IFMT);
        });
        ASSERT_EQ(walk.open(), 0);
        std::vector<std::string> paths, folders;
        while (walk.next()) {
            paths.emplace_back(walk.relativePath());
            if (walk.isDirectory()) folders.emplace_back(walk.relativePath());
        }
        EXPECT_EQ(paths,
                  (std::vector<std::string>{"dangling", "dirlink", "fifo", "filelink", "plain", "sub", "sub/inner"}));
        EXPECT_EQ(folders, std::vector<std::string>{"sub"});
        if (attributes == TreeWalker::Attributes::all) {
            EXPECT_EQ(others,
                      (std::vector<std::pair<std::string, mode_t>>{
                          {"dangling", S_IFLNK}, {"dirlink", S_IFLNK}, {"fifo", S_IFIFO}, {"filelink", S_IFLNK}}));
        } else {
            EXPECT_TRUE(others.empty()) << "told of an entry whose attributes were never read";
        }
    }
}

TEST_F(TreeWalkerTest, AFolderSkippedIsNotEnteredAndTheWalkGoesOn) {
    writeFile(root() / "a" / "1", "1");
    writeFile(root() / "a" / "deeper" / "2", "2");
    writeFile(root() / "b" / "3", "3");
    writeFile(root() / "c", "c");
    struct Case {
        const char* name;
        std::set<std::string> skip;
        std::vector<std::string> reported;
    };
    const Case cases[] = {
        {"nothing skipped", {}, {"a", "a/1", "a/deeper", "a/deeper/2", "b", "b/3", "c"}},
        {"the first folder", {"a"}, {"a", "b", "b/3", "c"}},
        {"a folder inside", {"a/deeper"}, {"a", "a/1", "a/deeper", "b", "b/3", "c"}},
        {"every folder", {"a", "b"}, {"a", "b", "c"}},
        {"a file: nothing to skip", {"a/1", "c"}, {"a", "a/1", "a/deeper", "a/deeper/2", "b", "b/3", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pathsOf(walkAll(systemFileSystem(), root(), nullptr, TreeWalker::Attributes::all, c.skip)),
                  c.reported);
    }
}

// A folder that cannot be opened or listed is reported once, with its path and the error, and the
// walk goes on with what follows it; an entry whose attributes cannot be read is reported with the
// error and not entered. Neither costs a descriptor.
TEST_F(TreeWalkerTest, WhatCannotBeReadIsReportedAndPassedOver) {
    writeFile(root() / "a.txt", "a");
    writeFile(root() / "locked" / "secret", "s");
    writeFile(root() / "sub" / "inner" / "deep.txt", "d");
    writeFile(root() / "sub" / "m.txt", "m");
    writeFile(root() / "z.txt", "z");
    using Op = FaultyFileSystem::Op;
    struct Case {
        const char* name;
        Op op;
        std::vector<std::string> entries;
        std::vector<Seen> reported;
        Errors errors;
    };
    const Case cases[] = {
        {"a folder that cannot be opened",
         Op::openDirectory,
         {"locked"},
         {{"a.txt", 0, false, 0},
          {"locked", 0, true, 0},
          {"sub", 0, true, 0},
          {"sub/inner", 1, true, 0},
          {"sub/inner/deep.txt", 2, false, 0},
          {"sub/m.txt", 1, false, 0},
          {"z.txt", 0, false, 0}},
         {{"locked", -EACCES}}},
        {"a folder deeper down",
         Op::openDirectory,
         {"inner"},
         {{"a.txt", 0, false, 0},
          {"locked", 0, true, 0},
          {"locked/secret", 1, false, 0},
          {"sub", 0, true, 0},
          {"sub/inner", 1, true, 0},
          {"sub/m.txt", 1, false, 0},
          {"z.txt", 0, false, 0}},
         {{"sub/inner", -EACCES}}},
        {"the attributes of a file and of a folder",
         Op::stat,
         {"a.txt", "sub"},
         {{"a.txt", 0, false, -EACCES},
          {"locked", 0, true, 0},
          {"locked/secret", 1, false, 0},
          {"sub", 0, false, -EACCES},
          {"z.txt", 0, false, 0}},
         {}},
        {"no folder can be listed", Op::listDirectory, {""}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = openDescriptors();
        FaultyFileSystem faulty;
        for (const auto& entry : c.entries) faulty.fail(c.op, entry, EACCES);
        Errors errors;
        EXPECT_EQ(walkAll(faulty, root(), &errors), c.reported);
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(openDescriptors(), before);
    }

    // A root that cannot be listed, or was never opened, ends the walk before it starts, with the reason.
    FaultyFileSystem unlistable;
    unlistable.fail(Op::listDirectory, "", EACCES);
    TreeWalker refused(unlistable, openFolder(root()));
    EXPECT_EQ(refused.open(), -EACCES);
    EXPECT_FALSE(refused.next());
    TreeWalker unopened(systemFileSystem(), Fd(systemFileSystem(), -ENOENT));
    EXPECT_EQ(unopened.open(), -ENOENT);
    EXPECT_FALSE(unopened.next());
}

// A tree far deeper than the descriptors the walk may hold: every level and every file in it is
// reported, each file's attributes still read relative to its folder once the walk climbs back to
// it, and never more descriptors held than the chain's bound.
TEST_F(TreeWalkerTest, ADeepTreeIsWalkedWithABoundedNumberOfDescriptors) {
    constexpr std::size_t kDepth = 300;
    {
        Fd level = openFolder(root());
        for (std::size_t i = 0; i < kDepth; ++i) {
            ::close(::openat(level.get(), "f", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
            ASSERT_EQ(::mkdirat(level.get(), "d", 0755), 0);
            level = Fd(systemFileSystem(), ::openat(level.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
    }
    const std::size_t before = openDescriptors();
    std::size_t peak = 0, folders = 0, files = 0;
    {
        TreeWalker walk(systemFileSystem(), openFolder(root()));
        ASSERT_EQ(walk.open(), 0);
        while (walk.next()) {
            peak = std::max(peak, openDescriptors() - before);
            // "d" comes before "f": the walk reaches the bottom first and meets each file climbing back.
            const std::size_t depth = walk.depth();
            std::string expected;
            for (std::size_t i = 0; i < depth; ++i) expected += "d/";
            expected += walk.isDirectory() ? "d" : "f";
            ASSERT_EQ(walk.relativePath(), expected);
            if (walk.isDirectory()) {
                EXPECT_EQ(depth, folders++);
            } else {
                EXPECT_EQ(depth, kDepth - 1 - files++);
                EXPECT_EQ(walk.statResult(), 0) << walk.relativePath();
                EXPECT_TRUE(S_ISREG(walk.attributes().st_mode));
            }
        }
    }
    EXPECT_EQ(folders, kDepth);
    EXPECT_EQ(files, kDepth);
    EXPECT_LE(peak, DirChain::kDefaultOpenLimit);
    EXPECT_EQ(openDescriptors(), before);
}
