// SPDX-License-Identifier: GPL-3.0-or-later
// "Deleted files only": what copies the real engine made still hold that the source has lost.
#include <algorithm>
#include <fstream>

#include "core/fs/PosixFileSystem.h"
#include "core/restore/DeletedFiles.h"
#include "support/EngineFixture.h"
#include "support/FaultyFileSystem.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

// Makes missing parent folders first, so a test can name a nested path at once. Writing an
// existing path again replaces its text.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

class DeletedFilesTest : public EngineFixture {
protected:
    // Opens a new catalog at each call, so it reads the copy as it stands then. Sorting by bytes
    // fixes the order the expectations rely on: "gone.txt" comes before names starting with "Ả".
    std::vector<std::string> deleted(std::string_view below = {}, std::size_t limit = 100) {
        const CopyCatalog catalog(systemFileSystem(), target());
        std::vector<std::string> paths;
        for (const SearchHit& hit : deletedFiles(catalog, systemFileSystem(), source(), below, limit))
            paths.push_back(hit.relativePath + (hit.onlyInVersions ? " (versions)" : ""));
        std::sort(paths.begin(), paths.end());
        return paths;
    }
};

}  // namespace

TEST_F(DeletedFilesTest, WhatTheCopyHoldsThatTheSourceLost) {
    write(source() / "kept.txt", "k");
    write(source() / "gone.txt", "g");
    write(source() / "Ảnh/biển.jpg", "b");
    write(source() / "Ảnh/Cũ/núi.jpg", "n");
    write(source() / "Ảnh/Cũ/sâu/đá.jpg", "d");
    write(source() / "became a folder", "f");
    write(source() / "renamed.txt", "r1");
    run();
    // Replaced, then renamed: its older version is all the copy has of the old name.
    write(source() / "renamed.txt", "r2, longer");
    run();
    fs::rename(source() / "renamed.txt", source() / "new name.txt");
    fs::remove(source() / "gone.txt");
    fs::remove_all(source() / "Ảnh/Cũ");
    fs::remove(source() / "became a folder");
    fs::create_directory(source() / "became a folder");
    // Runs before the loop below plants xưa.jpg, so the engine never handles that file. The loop
    // needs a run folder to exist, which replacing renamed.txt in the second run provides.
    run();
    // A file only older versions hold, as one deleted from the copy leaves.
    for (const auto& run : fs::directory_iterator(target() / ".vekbackup-versions"))
        if (run.is_directory()) write(run.path() / "Ảnh/Cũ/xưa.jpg", "x");

    // "became a folder" is not expected: the source still has that name, though now as a folder.
    // xưa.jpg is expected once, however many run folders the loop put it in.
    EXPECT_EQ(deleted(), (std::vector<std::string>{"gone.txt", "renamed.txt", "Ảnh/Cũ/núi.jpg", "Ảnh/Cũ/sâu/đá.jpg",
                                                   "Ảnh/Cũ/xưa.jpg (versions)"}));
    // Hits keep their path from the source root even when the search starts lower.
    EXPECT_EQ(deleted("Ảnh"),
              (std::vector<std::string>{"Ảnh/Cũ/núi.jpg", "Ảnh/Cũ/sâu/đá.jpg", "Ảnh/Cũ/xưa.jpg (versions)"}));
    EXPECT_EQ(deleted("Ảnh/Cũ/sâu"), std::vector<std::string>{"Ảnh/Cũ/sâu/đá.jpg"});
    EXPECT_EQ(deleted({}, 2).size(), 2u);
}

TEST_F(DeletedFilesTest, WhatTheSourceCannotShowNowIsNoDeletedFile) {
    write(source() / "private/a.txt", "a");
    write(source() / "b.txt", "b");
    run();
    FaultyFileSystem sourceSide;
    // Both files are still in the source. EACCES and EIO say that a lookup failed, not that the
    // name is gone as ENOENT would, so neither may turn into a hit.
    sourceSide.fail(FaultyFileSystem::Op::stat, (source() / "private").string(), EACCES);
    sourceSide.fail(FaultyFileSystem::Op::stat, (source() / "b.txt").string(), EIO);
    const CopyCatalog catalog(systemFileSystem(), target());
    EXPECT_TRUE(deletedFiles(catalog, sourceSide, source(), {}, 100).empty());
}
