// SPDX-License-Identifier: GPL-3.0-or-later
// The Trash on its own, with the home Trash in a scratch data folder on the same file system as the
// folder whose items it takes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "core/fs/PosixFileSystem.h"
#include "core/mirror/Trash.h"
#include "support/TempDir.h"
#include "support/TrashFolder.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

class TrashTest : public ::testing::Test {
protected:
    TrashTest() {
        fs::create_directories(root());
        rootFd = Fd(systemFileSystem(), systemFileSystem().openDirectory(AT_FDCWD, root().c_str(), true));
    }
    fs::path root() const { return dir / "copy"; }
    fs::path dataHome() const { return dir / "data" / "not yet made"; }
    fs::path homeTrash() const { return dataHome() / "Trash"; }
    Trash makeTrash() { return Trash(systemFileSystem(), rootFd.get(), root(), dataHome(), ::getuid()); }

    TempDir dir;
    Fd rootFd;
};

}  // namespace

TEST(TrashInfo, PathIsPercentEncodedAndTheDateIsLocalTime) {
    struct Case {
        const char* path;
        const char* encoded;
    };
    const Case cases[] = {
        {"/home/an/Docs/a.txt", "/home/an/Docs/a.txt"},
        {"/a b/50%#1?.txt", "/a%20b/50%25%231%3F.txt"},
        {"/\xe1\xba\xa2nh/x", "/%E1%BA%A2nh/x"},  // UTF-8 bytes one by one
        {"Docs/ok-._~", "Docs/ok-._~"},           // relative to a drive's top folder
        {"/new\nline=[x]", "/new%0Aline%3D%5Bx%5D"},
    };
    const std::time_t when = 1709622489;  // early March 2024, whatever the time zone
    struct tm local {};
    ::localtime_r(&when, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    for (const auto& c : cases) {
        EXPECT_EQ(Trash::infoText(c.path, Clock::from_time_t(when)),
                  std::string("[Trash Info]\nPath=") + c.encoded + "\nDeletionDate=" + date + "\n")
            << c.path;
    }
}

TEST_F(TrashTest, MakesTheHomeTrashAndRecordsTheRealPath) {
    writeFile(root() / "sub" / "deeper" / "item.txt", "item");
    fs::create_directory_symlink(root(), dir / "via-link");
    // The root given through a link: the Trash records the path the item really had.
    Trash trash(systemFileSystem(), rootFd.get(), dir / "via-link", dataHome(), ::getuid());
    ASSERT_EQ(trash.move("sub/deeper/item.txt"), Trash::Outcome::moved);
    EXPECT_FALSE(fs::exists(root() / "sub" / "deeper" / "item.txt"));
    EXPECT_EQ(readFile(homeTrash() / "files" / "item.txt"), "item");
    auto items = readTrash(homeTrash());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].parsed);
    EXPECT_EQ(items[0].path, (fs::canonical(root()) / "sub" / "deeper" / "item.txt").string());
    for (const char* folder : {"", "files", "info"})
        EXPECT_EQ(fs::status(homeTrash() / folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
}

TEST_F(TrashTest, NamesTheTrashHoldsAreNeverReplaced) {
    writeFile(root() / "a.txt", "ours");
    // Another item's record under the plain name, and a file without a record under the next one.
    writeFile(homeTrash() / "info" / "a.txt.trashinfo", "[Trash Info]\nPath=/elsewhere/a.txt\n");
    writeFile(homeTrash() / "files" / "a.txt.2", "orphan");
    ASSERT_EQ(makeTrash().move("a.txt"), Trash::Outcome::moved);
    EXPECT_EQ(readFile(homeTrash() / "info" / "a.txt.trashinfo"), "[Trash Info]\nPath=/elsewhere/a.txt\n");
    EXPECT_EQ(readFile(homeTrash() / "files" / "a.txt.2"), "orphan");
    EXPECT_FALSE(fs::exists(homeTrash() / "info" / "a.txt.2.trashinfo"));  // taken back when the move failed
    EXPECT_EQ(readFile(homeTrash() / "files" / "a.txt.3"), "ours");
    EXPECT_EQ(trashedFiles(homeTrash()), (std::vector<std::string>{"a.txt.2", "a.txt.3"}));
    auto items = readTrash(homeTrash());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].name, "a.txt.3");
    EXPECT_EQ(items[1].path, (fs::canonical(root()) / "a.txt").string());
}

// 84 Vietnamese letters make a name of 252 bytes, which a file system takes but not with
// ".trashinfo" after it: the Trash keeps a shortened name, its record the full path.
TEST_F(TrashTest, LongNamesAreShortenedInTheTrashAndRecordedInFull) {
    std::string name;
    for (int i = 0; i < 84; ++i) name += "\xe1\xbb\x87";  // ệ
    for (const char* suffix : {"", ".txt"}) {
        writeFile(root() / (name.substr(0, 252 - std::string(suffix).size() / 3 * 3) + suffix), "long");
    }
    std::vector<std::string> written;
    for (auto& e : fs::directory_iterator(root())) written.push_back(e.path().filename().string());
    ASSERT_EQ(written.size(), 2u);
    Trash trash = makeTrash();
    for (const auto& item : written) ASSERT_EQ(trash.move(item), Trash::Outcome::moved) << item.size() << " bytes";
    auto items = readTrash(homeTrash());
    ASSERT_EQ(items.size(), 2u);
    for (const auto& item : items) {
        EXPECT_LE(item.name.size() + 10, 255u);
        EXPECT_EQ(readFile(homeTrash() / "files" / item.name), "long");
        const std::string original = fs::path(item.path).filename().string();
        EXPECT_NE(std::find(written.begin(), written.end(), original), written.end()) << item.path;
        EXPECT_TRUE(original.starts_with(item.name.substr(0, item.name.find('~'))));
    }
}

TEST_F(TrashTest, OnlyItemsReachedWithoutLinksMove) {
    writeFile(dir / "outside" / "precious.txt", "precious");
    fs::create_directory_symlink(dir / "outside", root() / "linked");
    fs::create_symlink(dir / "outside" / "precious.txt", root() / "file-link");
    writeFile(root() / "real" / "x.txt", "x");
    Trash trash = makeTrash();
    struct Case {
        const char* relative;
        bool moves;
    };
    const Case cases[] = {
        {"linked/precious.txt", false},  // through a link to a folder: refused
        {"../outside/precious.txt", false},
        {"real/../linked/precious.txt", false},
        {"/outside/precious.txt", false},
        {"real/x.txt/", false},
        {"", false},
        {"missing/x.txt", false},
        {"file-link", true},  // a link is moved itself
        {"linked", true},
        {"real/x.txt", true},
    };
    for (const auto& c : cases) EXPECT_EQ(trash.move(c.relative) == Trash::Outcome::moved, c.moves) << c.relative;
    EXPECT_EQ(readFile(dir / "outside" / "precious.txt"), "precious");
    EXPECT_TRUE(fs::is_symlink(homeTrash() / "files" / "file-link"));
    EXPECT_TRUE(fs::is_symlink(homeTrash() / "files" / "linked"));
    EXPECT_EQ(readTrash(homeTrash()).size(), 3u);
}
