// SPDX-License-Identifier: GPL-3.0-or-later
// Runs of a job that leaves things out, on real folders.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "core/base/ReservedNames.h"
#include "core/fs/PosixFileSystem.h"
#include "core/job/BackupError.h"
#include "core/leaveout/LeaveOut.h"
#include "core/mirror/LeftOutInCopy.h"
#include "support/EngineFixture.h"
#include "support/TrashFolder.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

using LeaveOutRun = EngineFixture;

TEST_F(LeaveOutRun, LeftOutEntriesAreNeitherCopiedNorCountedAndTheTagShowsWhy) {
    writeFile(source() / "notes.txt", "n");
    writeFile(source() / "src" / "cache.js", "a project's own file named like a cache");
    writeFile(source() / "src" / "a.tmp", "t");
    writeFile(source() / "web" / "node_modules" / "lib" / "index.js", "x");
    writeFile(source() / "Downloads" / "big.iso", "iso");
    writeFile(source() / "Work" / "Downloads" / "kept.pdf", "kept: only the top one is left out");
    writeFile(source() / "Thumbs" / "CACHEDIR.TAG", std::string(cacheTagSignature) + "\n# made by a viewer\n");
    writeFile(source() / "Thumbs" / "t1.png", "png");
    writeFile(source() / "Thumbs" / "sub" / "t2.png", "png");
    writeFile(source() / "Fake" / "CACHEDIR.TAG", "Signature: not the one");
    writeFile(source() / "Fake" / "real.txt", "copied: the tag is not a real one");
    job.leaveOut = {"# what need not be kept", "*.tmp", "node_modules/", "/Downloads/", ""};

    BackupReport r = run();
    EXPECT_TRUE(r.failed.empty());
    EXPECT_EQ(r.leftOut, 1 + 1 + 1 + 2);
    EXPECT_EQ(r.scanned, 6);
    EXPECT_EQ(r.copied, 6);
    std::set<std::string> expected = {"notes.txt",
                                      "src",
                                      "src/cache.js",
                                      "web",
                                      "Work",
                                      "Work/Downloads",
                                      "Work/Downloads/kept.pdf",
                                      "Thumbs",
                                      "Thumbs/CACHEDIR.TAG",
                                      "Fake",
                                      "Fake/CACHEDIR.TAG",
                                      "Fake/real.txt",
                                      std::string(reserved::markerName)};
    EXPECT_EQ(listTree(target()), expected);
    // Each left-out entry once, by path, with the pattern that left it out (none for a cache tag's).
    const std::vector<LeftOutItem> items = {{"Downloads", "/Downloads/"},
                                            {"Thumbs/sub", ""},
                                            {"Thumbs/t1.png", ""},
                                            {"src/a.tmp", "*.tmp"},
                                            {"web/node_modules", "node_modules/"}};
    EXPECT_EQ(r.leftOutItems, items);
    EXPECT_EQ(r.topEntries, 7);
    EXPECT_EQ(r.topLeftOut, 1);
    for (const auto& [n, path] : progress) EXPECT_EQ(path.find("node_modules"), std::string::npos) << path;

    // The next run changes nothing and counts the same.
    BackupReport again = run();
    EXPECT_EQ(again.copied, 0);
    EXPECT_EQ(again.leftOut, r.leftOut);
}

// A cache being written the whole time the run goes on is no file that changed while it was copied.
TEST_F(LeaveOutRun, ACacheWrittenDuringTheRunCostsNothing) {
    for (int i = 0; i < 200; ++i) writeFile(source() / "docs" / ("d" + std::to_string(i)), std::string(2000, 'd'));
    writeFile(source() / ".cache" / "app" / "blob", "");
    std::atomic<bool> stop = false;
    std::thread writer([&] {
        std::ofstream out(source() / ".cache" / "app" / "blob", std::ios::app);
        while (!stop) {
            out << std::string(4096, 'c') << std::flush;
            std::ofstream(source() / ".cache" / "app" / "fresh", std::ios::trunc) << "again";
        }
    });
    job.leaveOut = {"/.cache/"};
    BackupReport r = run();
    stop = true;
    writer.join();
    EXPECT_TRUE(r.failed.empty());
    EXPECT_EQ(r.copied, 200);
    EXPECT_FALSE(fs::exists(target() / ".cache"));
}

// A list edited by hand past the window's checks stops the run before anything is copied: run as if
// the line were not there, a mirroring run would take the copies it protects for extra items.
TEST_F(LeaveOutRun, AListWithALineThatCannotBeUsedStopsTheRun) {
    writeFile(source() / "a.txt", "a");
    job.leaveOut = {"*.tmp", "!keep.tmp"};
    try {
        run();
        FAIL() << "the run went on";
    } catch (const BackupError& e) {
        EXPECT_EQ(
            e.message(),
            "Danh sách Bỏ qua có dòng không dùng được (dòng 2: Không có mẫu phủ định (!): mỗi dòng chỉ bỏ qua thêm)");
    }
    EXPECT_FALSE(fs::exists(target() / "a.txt"));
}

// A run that would copy none of the source fails before it writes anything, with the reason; the
// same list over a source that keeps one item at the top runs.
TEST_F(LeaveOutRun, AListOrACacheTagThatLeavesNothingOfTheTopFailsTheRun) {
    struct Case {
        std::vector<std::string> leaveOut;
        bool tagTop;
        std::string reason;
    };
    const Case cases[] = {
        {{"*.tmp", "*"}, false, "Dòng 2 (*) bỏ qua mọi thứ: không có gì được sao lưu"},
        {{"/**"}, false, "Dòng 1 (/**) bỏ qua mọi thứ: không có gì được sao lưu"},
        {{"**/"}, false, "Dòng 1 (**/) bỏ qua mọi thư mục: chỉ các file ở cấp trên cùng được sao lưu"},
        {{"/Documents/", "*.txt"},
         false,
         "Danh sách Bỏ qua bỏ qua mọi mục ở cấp trên cùng của thư mục gốc: không có gì được sao lưu"},
        {{"/[Dn]*"}, false, "Dòng 1 (/[Dn]*) bỏ qua mọi mục ở cấp trên cùng của thư mục gốc: không có gì được sao lưu"},
        {{},
         true,
         "Thư mục gốc có file CACHEDIR.TAG nên được coi là bộ nhớ đệm: không có gì trong đó được sao lưu. Hãy xoá file "
         "đó nếu thư mục không phải bộ nhớ đệm."},
    };
    for (const auto& c : cases) {
        fs::remove_all(source());
        writeFile(source() / "notes.txt", "n");
        writeFile(source() / "Documents" / "a.pdf", "a");
        if (c.tagTop) writeFile(source() / "CACHEDIR.TAG", std::string(cacheTagSignature));
        job.leaveOut = c.leaveOut;
        try {
            run();
            ADD_FAILURE() << "the run went on: " << c.reason;
        } catch (const BackupError& e) {
            EXPECT_EQ(e.message(), c.reason);
        }
        EXPECT_FALSE(fs::exists(target())) << c.reason;
    }
    // One item kept at the top is a backup.
    fs::remove(source() / "CACHEDIR.TAG");
    writeFile(source() / "Music" / "song.ogg", "s");
    job.leaveOut = std::vector<std::string>{"/Documents/", "*.txt"};
    EXPECT_EQ(run().copied, 1);
}

// A pattern added after runs: what the copy already holds of it is found, the copy's own entries
// and what a cache tag leaves out aside, and goes to the Trash, not away.
TEST_F(LeaveOutRun, WhatTheCopyHoldsOfANewPatternIsFoundAndGoesToTheTrash) {
    writeFile(source() / "keep.txt", "k");
    writeFile(source() / "Projects" / "x" / "buildcache" / "blob", "b");
    writeFile(source() / "Projects" / "x.iso", "iso");
    writeFile(source() / "Thumbs" / "CACHEDIR.TAG", std::string(cacheTagSignature));
    run();
    writeFile(target() / "Thumbs" / "old.iso", "copied before the tag");
    const LeaveOut added = *LeaveOut::parse({"*cache/", "*.iso", ".vek*"});
    const fs::path dataHome = dir / "data-home";
    const TrashOwner owner = TrashOwner::ofThisProcess(dataHome);
    const std::vector<Mirror::Extra> items = leftOutInCopy(systemFileSystem(), job, added, owner);
    std::vector<std::string> paths;
    for (const auto& item : items) paths.push_back(item.relative.string());
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"Projects/x.iso", "Projects/x/buildcache"}));

    EXPECT_EQ(trashLeftOut(systemFileSystem(), target(), items, owner), 0u);
    EXPECT_FALSE(fs::exists(target() / "Projects/x.iso"));
    EXPECT_FALSE(fs::exists(target() / "Projects/x/buildcache"));
    EXPECT_TRUE(fs::exists(target() / "keep.txt"));
    EXPECT_TRUE(fs::exists(target() / reserved::markerName));
    EXPECT_EQ(trashedFiles(dataHome / "Trash").size(), 2u);
    // Gone meanwhile: it stays counted as not moved.
    EXPECT_EQ(trashLeftOut(systemFileSystem(), target(), items, owner), 2u);
    // A copy folder that is not this job's alone holds what is not ours to offer.
    writeFile(target() / "b.iso", "i");
    BackupJob other = job;
    other.id = Uuid::random();
    EXPECT_TRUE(leftOutInCopy(systemFileSystem(), other, added, owner).empty());
    EXPECT_EQ(leftOutInCopy(systemFileSystem(), job, added, owner).size(), 1u);
}

// Files past the job's size limit are left out wherever they are and listed as such; a copy made
// before the limit stays, even for a job that mirrors deletions.
TEST_F(LeaveOutRun, FilesLargerThanTheJobsLimitAreLeftOutAndTheirOldCopiesStay) {
    writeFile(source() / "small.txt", std::string(100, 's'));
    writeFile(source() / "VMs" / "disk.img", std::string(101, 'v'));
    writeFile(source() / "old.iso", std::string(500, 'i'));
    job.mirrorDeletions = true;
    job.leaveOut = std::vector<std::string>{"*.tmp"};
    EXPECT_EQ(run().copied, 3);

    job.leaveOutLargerThan = 100;
    writeFile(source() / "Photos" / "new.raw", std::string(1000, 'r'));
    BackupReport r = run();
    EXPECT_TRUE(r.failed.empty());
    EXPECT_EQ(r.copied, 0);
    EXPECT_EQ(r.scanned, 1);
    EXPECT_EQ(r.leftOut, 3);
    EXPECT_EQ(r.removed, 0);
    EXPECT_FALSE(fs::exists(target() / "Photos" / "new.raw"));
    EXPECT_TRUE(fs::exists(target() / "old.iso"));
    EXPECT_TRUE(fs::exists(target() / "VMs" / "disk.img"));
    const std::vector<LeftOutItem> items = {
        {"Photos/new.raw", "", true}, {"VMs/disk.img", "", true}, {"old.iso", "", true}};
    EXPECT_EQ(r.leftOutItems, items);
}
