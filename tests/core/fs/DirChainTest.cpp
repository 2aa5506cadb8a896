// SPDX-License-Identifier: GPL-3.0-or-later
// The chain of the copy's folders: each level opened relative to its parent without following a
// link, made when asked and missing, given the permission bits asked for, and never more than a
// bounded number of descriptors held, a level closed for the bound coming back as the same folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/fs/ForwardingFileSystem.h"
#include "core/fs/PosixFileSystem.h"
#include "core/walk/TreeWalker.h"
#include "support/OpenDescriptors.h"
#include "support/TempDir.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

Fd openFolder(const fs::path& path) {
    return Fd(systemFileSystem(), ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

bool sameFolder(int fd, const fs::path& path) {
    struct stat a {
    }, b{};
    return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The real file system, noting the permission bits each folder it makes has the moment it is made.
class MakingWatched final : public ForwardingFileSystem {
public:
    int makeDirectory(int dirfd, const char* name, mode_t mode) override {
        const int made = ForwardingFileSystem::makeDirectory(dirfd, name, mode);
        struct stat st {};
        if (made == 0 && ::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) modeWhenMade = st.st_mode & 07777;
        return made;
    }
    mode_t modeWhenMade = 0;
};

class DirChainTest : public ::testing::Test {
protected:
    fs::path root() const { return dir / "copy"; }
    void SetUp() override { fs::create_directories(root()); }
    TempDir dir;
};

}  // namespace

// What stands at a level's name decides what the level gives: a folder is opened, nothing is made
// only when asked, and anything else is refused, never followed or replaced.
TEST_F(DirChainTest, ALevelIsTheFolderAtItsNameAndNothingElse) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& at)> place;  // puts something at the level's path, or not
        bool create;
        int answer;  // 0: a descriptor of the folder at the path; else the -errno answered
        bool made;
        fs::file_type left;  // what stands at the path afterwards
    };
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    using T = fs::file_type;
    const Case cases[] = {
        {"a folder", [](const fs::path& at) { fs::create_directories(at); }, false, 0, false, T::directory},
        {"a folder, create asked", [](const fs::path& at) { fs::create_directories(at); }, true, 0, false,
         T::directory},
        {"nothing", [](const fs::path&) {}, false, -ENOENT, false, T::not_found},
        {"nothing, create asked", [](const fs::path&) {}, true, 0, true, T::directory},
        {"a file", [](const fs::path& at) { writeFile(at, "x"); }, false, -ENOTDIR, false, T::regular},
        {"a file, create asked", [](const fs::path& at) { writeFile(at, "x"); }, true, -ENOTDIR, false, T::regular},
        {"a link to a folder", [&](const fs::path& at) { fs::create_directory_symlink(elsewhere, at); }, false,
         -ENOTDIR, false, T::symlink},
        {"a link to a folder, create asked", [&](const fs::path& at) { fs::create_directory_symlink(elsewhere, at); },
         true, -ENOTDIR, false, T::symlink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root() / "sub");
        fs::create_directories(root() / "sub");
        c.place(root() / "sub" / "level");
        DirChain chain(systemFileSystem(), openFolder(root()));
        chain.push("sub");
        chain.push("level");
        const int fd = chain.deepest(c.create);
        if (c.answer == 0) {
            ASSERT_GE(fd, 0);
            EXPECT_TRUE(sameFolder(fd, root() / "sub" / "level"));
            EXPECT_EQ(chain.openFd(2), fd);
        } else {
            EXPECT_EQ(fd, c.answer);
            EXPECT_EQ(chain.openFd(2), -1);
        }
        EXPECT_EQ(chain.made(2), c.made);
        EXPECT_FALSE(chain.made(1));
        EXPECT_EQ(fs::symlink_status(root() / "sub" / "level").type(), c.left);
        EXPECT_TRUE(fs::is_empty(elsewhere));  // nothing is ever made through a link
    }
}

// A level that could not be had keeps its failure: the walk does not try it again for each entry.
// Only a new level of that name, after the chain is cut back, looks again.
TEST_F(DirChainTest, ALevelKeepsItsFailureUntilItIsPushedAgain) {
    DirChain chain(systemFileSystem(), openFolder(root()));
    chain.push("late");
    chain.push("inner");
    EXPECT_EQ(chain.at(1), -ENOENT);
    EXPECT_EQ(chain.deepest(), -ENOENT);  // the ancestor's failure, for every level below it
    fs::create_directories(root() / "late" / "inner");
    EXPECT_EQ(chain.at(1), -ENOENT);
    EXPECT_EQ(chain.deepest(true), -ENOENT);

    chain.truncate(0);
    chain.push("late");
    chain.push("inner");
    const int fd = chain.deepest();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(sameFolder(fd, root() / "late" / "inner"));
}

TEST_F(DirChainTest, ARootThatCouldNotBeOpenedAnswersItsOwnError) {
    DirChain chain(systemFileSystem(), Fd(systemFileSystem(), -EACCES));
    chain.push("sub");
    EXPECT_EQ(chain.at(0), -EACCES);
    EXPECT_EQ(chain.deepest(true), -EACCES);
    EXPECT_FALSE(fs::exists(root() / "sub"));
}

// A folder is given the bits asked for, and is never more open than them, even the moment it is
// made; without bits it is left as it is, or made as the umask has it.
TEST_F(DirChainTest, AFolderIsGivenTheBitsAskedForAndNeverMoreOpen) {
    struct Case {
        const char* name;
        bool exists;
        mode_t before;  // when it exists
        mode_t asked;   // 0: none
        mode_t after;
    };
    const mode_t umask = ::umask(022);
    const Case cases[] = {
        {"made, bits asked", false, 0, 0750, 0750},
        {"made, owner only", false, 0, 0700, 0700},
        {"made, no bits asked", false, 0, 0, 0755},
        {"there, more open than asked", true, 0755, 0700, 0700},
        {"there, less open than asked", true, 0700, 0770, 0770},
        {"there, no bits asked", true, 0711, 0, 0711},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path at = root() / "folder";
        fs::remove_all(at);
        if (c.exists) {
            fs::create_directories(at);
            ::chmod(at.c_str(), c.before);
        }
        MakingWatched watched;
        DirChain chain(watched, openFolder(root()));
        chain.push("folder", {}, c.asked);
        ASSERT_GE(chain.deepest(true), 0);
        EXPECT_EQ(modeOf(at), c.after);
        if (!c.exists && c.asked != 0) {
            EXPECT_EQ(watched.modeWhenMade & ~c.asked, 0u) << std::oct << watched.modeWhenMade;
        }
    }
    ::umask(umask);
}

// However deep the chain, no more levels stay open than the bound (the root and the deepest ones
// in use among them); a level closed for it comes back as the same folder, and the chain leaves no
// descriptor behind.
TEST_F(DirChainTest, HoldsABoundedNumberOfDescriptorsAndReopensTheSameFolders) {
    constexpr std::size_t kLimit = 5, kDepth = 30;
    fs::path deepest = root();
    for (std::size_t i = 1; i <= kDepth; ++i) deepest /= "d" + std::to_string(i);
    fs::create_directories(deepest);
    const std::size_t before = openDescriptors();
    {
        DirChain chain(systemFileSystem(), openFolder(root()), kLimit);
        std::size_t peak = 0;
        for (std::size_t i = 1; i <= kDepth; ++i) {
            // Half the levels come opened already, as the walk hands them over; the others open on demand.
            fs::path level = root();
            for (std::size_t k = 1; k <= i; ++k) level /= "d" + std::to_string(k);
            chain.push("d" + std::to_string(i), i % 2 ? openFolder(level) : Fd());
            ASSERT_GE(chain.deepest(), 0);
            peak = std::max(peak, openDescriptors() - before);
        }
        EXPECT_LE(peak, kLimit);
        std::size_t open = 0;
        for (std::size_t level = 0; level <= kDepth; ++level) open += chain.openFd(level) >= 0;
        EXPECT_LE(open, kLimit);
        EXPECT_GE(chain.openFd(0), 0);
        EXPECT_GE(chain.openFd(kDepth), 0);

        // Back up the chain, as the walk climbs out: every level is its own folder again.
        fs::path level = deepest;
        for (std::size_t i = kDepth; i >= 1; --i, level = level.parent_path()) {
            chain.truncate(i);
            const int fd = chain.deepest();
            ASSERT_GE(fd, 0) << i;
            EXPECT_TRUE(sameFolder(fd, level)) << i;
            EXPECT_LE(openDescriptors() - before, kLimit);
        }
    }
    EXPECT_EQ(openDescriptors(), before);
}

// The root keeps the very descriptor the chain was given, open for as long as the chain lives, however
// many deeper levels it closes for the bound and opens again: the copy pass hands that number to the
// commits of its copies before the chain takes the descriptor over.
TEST_F(DirChainTest, TheRootKeepsTheDescriptorItWasGivenForTheChainsLife) {
    constexpr std::size_t kLimit = 4, kDepth = 12;
    fs::path deepest = root();
    for (std::size_t i = 1; i <= kDepth; ++i) deepest /= "d" + std::to_string(i);
    fs::create_directories(deepest);
    Fd given = openFolder(root());
    const int number = given.get();
    ASSERT_GE(number, 0);
    DirChain chain(systemFileSystem(), std::move(given), kLimit);
    for (std::size_t i = 1; i <= kDepth; ++i) {
        chain.push("d" + std::to_string(i));
        ASSERT_GE(chain.deepest(), 0) << i;
        EXPECT_EQ(chain.openFd(0), number) << i;
    }
    for (std::size_t i = kDepth; i >= 1; --i) {
        chain.truncate(i);
        ASSERT_GE(chain.deepest(), 0) << i;
        EXPECT_EQ(chain.at(0), number) << i;
    }
    chain.truncate(0);
    EXPECT_EQ(chain.at(0), number);
    EXPECT_TRUE(sameFolder(number, root()));
}

// A level closed for the bound and then found to be another folder (swapped in since) is refused,
// and so is everything below it: the copies would otherwise land somewhere the walk never chose.
TEST_F(DirChainTest, AFolderSwappedInWhileItsLevelWasClosedIsRefused) {
    fs::create_directories(root() / "a" / "b" / "c" / "d" / "e" / "f");
    const std::size_t before = openDescriptors();
    {
        DirChain chain(systemFileSystem(), openFolder(root()), 4);
        for (const char* name : {"a", "b", "c", "d", "e", "f"}) chain.push(name);
        ASSERT_GE(chain.deepest(), 0);
        ASSERT_EQ(chain.openFd(1), -1) << "the bound closed no level: the test shows nothing";

        fs::rename(root() / "a", dir / "a-moved");
        fs::create_directories(root() / "a" / "b" / "c");
        EXPECT_EQ(chain.at(1), -ESTALE);
        chain.truncate(3);
        EXPECT_EQ(chain.deepest(true), -ESTALE);
        EXPECT_TRUE(fs::is_empty(root() / "a" / "b" / "c"));
    }
    EXPECT_EQ(openDescriptors(), before);
}
