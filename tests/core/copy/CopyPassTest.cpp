// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/job/CancelFlag.h"
#include "support/EngineFixture.h"
#include "support/FaultyFileSystem.h"
#include "support/OpenDescriptors.h"
#include "support/RestedEngine.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

class CopyPass : public EngineFixture {};

TEST_F(CopyPass, CopiesNewFilesThenOnlyWhatChanged) {
    writeFile(source() / "a.txt", "alpha");
    writeFile(source() / "sub" / "b.txt", "bravo!");
    writeFile(source() / "sub" / "deeper" / "c.bin", std::string(100000, 'c'));
    fs::create_directories(source() / "empty");
    ::chmod((source() / "a.txt").c_str(), 0640);
    ::setxattr((source() / "a.txt").c_str(), "user.tag", "blue", 4, 0);
    setMtime(source() / "a.txt", 1'700'000'000, 123456789);

    BackupReport first = run();
    EXPECT_EQ(first.scanned, 3);
    EXPECT_EQ(first.copied, 3);
    EXPECT_EQ(first.copiedBytes, 5 + 6 + 100000);
    EXPECT_TRUE(first.failed.empty());
    EXPECT_EQ(progress, (decltype(progress){{1, "a.txt"}, {2, "sub/b.txt"}, {3, "sub/deeper/c.bin"}}));
    EXPECT_EQ(listTree(target()), (std::set<std::string>{".vekbackup-id", "a.txt", "empty", "sub", "sub/b.txt",
                                                         "sub/deeper", "sub/deeper/c.bin"}));
    EXPECT_EQ(readFile(target() / "sub" / "deeper" / "c.bin"), std::string(100000, 'c'));

    struct stat copy;
    ASSERT_EQ(::stat((target() / "a.txt").c_str(), &copy), 0);
    EXPECT_EQ(copy.st_mode & 07777, 0640u);
    EXPECT_EQ(copy.st_mtim.tv_sec, 1'700'000'000);
    EXPECT_EQ(copy.st_mtim.tv_nsec, 123456789);
    char tag[8] = {};
    if (::getxattr((target() / "a.txt").c_str(), "user.tag", tag, sizeof tag) >= 0) {
        EXPECT_STREQ(tag, "blue");
    }

    BackupReport second = run();
    EXPECT_EQ(second.scanned, 3);
    EXPECT_EQ(second.copied, 0);
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(second.summary(), "Đã là bản mới nhất, kiểm tra 3 file");

    writeFile(source() / "sub" / "b.txt", "bravo, changed");
    BackupReport third = run();
    EXPECT_EQ(third.copied, 1);
    EXPECT_EQ(progress, (decltype(progress){{1, "sub/b.txt"}}));
    EXPECT_EQ(readFile(target() / "sub" / "b.txt"), "bravo, changed");
    EXPECT_FALSE(hasTempFile(target()));
}

// The copy folder's drive keeps every nanosecond: any other time is a change. (Drives that keep
// coarser times are tried in DestinationTimesTest.)
TEST_F(CopyPass, ChangeTestUsesSizeAndTheTimeTheDriveKeeps) {
    struct Case {
        const char* name;
        std::string copyContent;
        long long copyOffsetNs;  // copy's modification time minus the source's
        bool copied;
    };
    const Case cases[] = {
        {"same size and time", "12345", 0, false},
        {"same size, 1 ns apart", "12345", 1, true},
        {"same size, 1.9 s apart", "12345", 1'900'000'000, true},
        {"same size, 1.9 s earlier", "12345", -1'900'000'000, true},
        {"same date, other size", "1234", 0, true},
    };
    int i = 0;
    for (const auto& c : cases) {
        std::string name = "f" + std::to_string(i++);
        writeFile(source() / name, "abcde");
        setMtime(source() / name, 1'600'000'000, 500'000'000);
        writeFile(target() / name, c.copyContent);
        long long ns = 1'600'000'000LL * 1'000'000'000 + 500'000'000 + c.copyOffsetNs;
        setMtime(target() / name, ns / 1'000'000'000, static_cast<long>(ns % 1'000'000'000));
    }
    // The copy folder holds the job's own marker, so it is ours and not foreign.
    writeFile(target() / ".vekbackup-id", job.id.toString() + "\n");
    run();
    i = 0;
    for (const auto& c : cases) {
        std::string name = "f" + std::to_string(i++);
        EXPECT_EQ(readFile(target() / name) == "abcde", c.copied) << c.name;
    }
}

TEST_F(CopyPass, PassesOverExcludedNamesLinksAndSpecialFiles) {
    const std::string uuid = "6F1C2A3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B";
    writeFile(source() / ".DS_Store", "x");
    writeFile(source() / ".vekbackup-id", "x");
    writeFile(source() / (".vekbackup-tmp-" + uuid), "x");
    writeFile(source() / (".vekbackup-" + uuid), "x");
    writeFile(source() / ".DS_Store.txt", "kept");
    writeFile(source() / ".hidden", "kept");
    writeFile(source() / "sub" / ".DS_Store" / "inside.txt", "inside");  // a folder with an excluded name
    writeFile(source() / ".vekbackup-tmp-nope", "kept");
    // A folder of a temporary name, passed over whole: the clean-up would take its copy for a leftover.
    writeFile(source() / "sub" / (".vekbackup-tmp-" + uuid) / "mine.txt", "mine");
    fs::create_symlink("/etc/passwd", source() / "link");
    fs::create_directory_symlink("/etc", source() / "dirlink");
    ASSERT_EQ(::mkfifo((source() / "fifo").c_str(), 0600), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sockPath = (source() / "sock").string();
    if (sockPath.size() < sizeof addr.sun_path) {
        std::strcpy(addr.sun_path, sockPath.c_str());
        ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }

    // A FIFO opened for reading would block the run for ever; it must simply be passed over.
    BackupReport r = run();
    ::close(sock);
    EXPECT_EQ(r.scanned, 4);
    EXPECT_TRUE(r.failed.empty());
    std::set<std::string> tree = listTree(target());
    tree.erase(".vekbackup-id");
    EXPECT_EQ(tree, (std::set<std::string>{"sub", "sub/.DS_Store", "sub/.DS_Store/inside.txt", ".DS_Store.txt",
                                           ".hidden", ".vekbackup-tmp-nope"}));
    // What was passed over for its kind is listed, in walk order, for the run's history.
    using Kind = PassedOver::Kind;
    std::vector<PassedOver> passed{{".DS_Store", Kind::folderSettings}, {".vekbackup-" + uuid, Kind::ownName},
                                   {".vekbackup-id", Kind::ownName},    {".vekbackup-tmp-" + uuid, Kind::ownName},
                                   {"dirlink", Kind::symbolicLink},     {"fifo", Kind::fifo},
                                   {"link", Kind::symbolicLink}};
    if (sockPath.size() < sizeof addr.sun_path) passed.push_back({"sock", Kind::socket});
    passed.push_back({"sub/.vekbackup-tmp-" + uuid, Kind::ownName});
    EXPECT_EQ(r.passedOver, passed);
    EXPECT_EQ(r.passedOverCount, static_cast<std::int64_t>(passed.size()));
}

TEST_F(CopyPass, NamesAreBytes) {
    const std::string latin1 = "caf\xe9.txt";  // not UTF-8
    const std::string newline = "two\nlines";
    writeFile(source() / latin1, "1");
    writeFile(source() / newline / "x", "2");
    writeFile(source() / "Tài liệu.txt", "3");
    // A path longer than PATH_MAX: 40 levels of 200-byte names.
    fs::path deep = source();
    std::string segment(200, 'd');
    std::string relative;
    for (int i = 0; i < 40; ++i) {
        // create_directories would go through full paths; make each level relative to the previous.
        deep /= segment;
        relative += (relative.empty() ? "" : "/") + segment;
    }
    ASSERT_GT(deep.string().size(), static_cast<std::size_t>(PATH_MAX));
    int fd = ::open(source().c_str(), O_DIRECTORY);
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(::mkdirat(fd, segment.c_str(), 0755), 0);
        int next = ::openat(fd, segment.c_str(), O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    int f = ::openat(fd, "leaf", O_CREAT | O_WRONLY, 0644);
    ASSERT_EQ(::write(f, "deep", 4), 4);
    ::close(f);
    ::close(fd);

    BackupReport r = run();
    EXPECT_TRUE(r.failed.empty());
    EXPECT_EQ(r.copied, 4);
    EXPECT_EQ(readFile(target() / latin1), "1");
    EXPECT_EQ(readFile(target() / newline / "x"), "2");
    EXPECT_EQ(readFile(target() / "Tài liệu.txt"), "3");
    EXPECT_TRUE(
        std::any_of(progress.begin(), progress.end(), [&](const auto& p) { return p.second == relative + "/leaf"; }));
    // Read back the deep copy relative to descriptors too.
    fd = ::open(target().c_str(), O_DIRECTORY);
    for (int i = 0; i < 40 && fd >= 0; ++i) {
        int next = ::openat(fd, segment.c_str(), O_DIRECTORY | O_NOFOLLOW);
        ::close(fd);
        fd = next;
    }
    ASSERT_GE(fd, 0);
    char buffer[8] = {};
    f = ::openat(fd, "leaf", O_RDONLY);
    EXPECT_EQ(::read(f, buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "deep");
    ::close(f);
    ::close(fd);
}

TEST_F(CopyPass, DeepTreesNeedNeitherStackNorManyDescriptors) {
    constexpr int kDepth = 3000;
    int fd = ::open(source().c_str(), O_DIRECTORY);
    for (int i = 0; i < kDepth; ++i) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
        if (i % 500 == 0) {
            int f = ::openat(fd, "f", O_CREAT | O_WRONLY, 0644);
            ::close(f);
        }
        int next = ::openat(fd, "d", O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    ::close(fd);
    struct rlimit old;
    ::getrlimit(RLIMIT_NOFILE, &old);
    struct rlimit low = old;
    low.rlim_cur = 256;  // far fewer descriptors than levels
    ::setrlimit(RLIMIT_NOFILE, &low);
    BackupReport r = run();
    restedEngine().cleanTemps(target());
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_TRUE(r.failed.empty()) << r.failed.front();
    EXPECT_EQ(r.copied, kDepth / 500);
    EXPECT_EQ(progress.front().second.size(), static_cast<std::size_t>(2500 * 2 + 1));  // deepest first
}

TEST_F(CopyPass, CopyFailureIsReportedAndLeavesNoTemporaryFile) {
    writeFile(source() / "good.txt", "ok");
    writeFile(source() / "sub" / "bad.txt", "broken");
    FaultyFileSystem faulty;
    faulty.fail(FaultyFileSystem::Op::copyContent, "bad.txt", ENOSPC);
    BackupReport r = run(faulty);
    EXPECT_EQ(r.copied, 1);
    ASSERT_EQ(r.failed.size(), 1u);
    EXPECT_EQ(r.failed[0].text(), "sub/bad.txt: " + errorText(ENOSPC));
    EXPECT_EQ(r.failed[0], (FailedItem{"sub/bad.txt", errorText(ENOSPC)}));
    EXPECT_FALSE(fs::exists(target() / "sub" / "bad.txt"));
    EXPECT_FALSE(hasTempFile(target()));
    EXPECT_TRUE(r.hasProblems());
}

TEST_F(CopyPass, FailedReplaceKeepsTheOldCopy) {
    writeFile(source() / "a.txt", "new content");
    run();
    writeFile(source() / "a.txt", "newer content!");
    FaultyFileSystem faulty;
    faulty.fail(FaultyFileSystem::Op::rename, "a.txt", EIO);
    BackupReport r = run(faulty);
    ASSERT_EQ(r.failed.size(), 1u);
    EXPECT_EQ(readFile(target() / "a.txt"), "new content");
    EXPECT_FALSE(hasTempFile(target()));
}

TEST_F(CopyPass, UnreadableEntriesAreSkippedAndListedInWalkOrder) {
    writeFile(source() / "a.txt", "a");
    writeFile(source() / "b.txt", "b");
    writeFile(source() / "locked" / "secret.txt", "s");
    writeFile(source() / "m.txt", "m");
    FaultyFileSystem faulty;
    faulty.fail(FaultyFileSystem::Op::stat, "a.txt", EACCES);
    faulty.fail(FaultyFileSystem::Op::openDirectory, "locked", EACCES);
    BackupReport r = run(faulty);
    EXPECT_EQ(r.scanned, 2);
    EXPECT_EQ(r.copied, 2);
    // Without mirroring nothing else would tell the user that these were never backed up.
    // The folder is named as one whose contents went unread, not listed like one more file.
    EXPECT_EQ(r.failed, (std::vector<FailedItem>{{"a.txt", "Không có quyền truy cập"},
                                                 {"locked",
                                                  "Thư mục không đọc được, những gì bên trong chưa được sao "
                                                  "lưu (Không có quyền truy cập)"}}));
    EXPECT_FALSE(fs::exists(target() / "a.txt"));
    EXPECT_FALSE(fs::exists(target() / "locked" / "secret.txt"));
    EXPECT_EQ(r.summary(), "2 file mới hoặc đã đổi (2 byte), 2 file lỗi");
}

// A file where the source now has a folder is an old copy of an entry that changed kind: it goes to
// the Trash and the folder is copied. A link is no copy of ours: nothing is written through it.
TEST_F(CopyPass, WhatStandsInTheCopyWhereTheSourceHasAFolder) {
    // A job that keeps no older versions: the file in the way goes to the Trash.
    job.keepVersions = false;
    writeFile(source() / "plain" / "one.txt", "1");
    writeFile(source() / "plain" / "two.txt", "2");
    writeFile(source() / "linked" / "three.txt", "3");
    writeFile(target() / ".vekbackup-id", job.id.toString() + "\n");
    writeFile(target() / "plain", "a file in the folder's place");
    fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, target() / "linked");

    BackupReport r = run();
    EXPECT_EQ(r.copied, 2);
    EXPECT_EQ(r.removed, 1);
    ASSERT_EQ(r.failed.size(), 1u);
    EXPECT_EQ(r.failed[0].path, "linked/three.txt");
    // Nothing was written through the link.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(readFile(target() / "plain" / "two.txt"), "2");
}

// The reverse: a folder of copies where the source now has a file, for a job that keeps no older
// versions.
TEST_F(CopyPass, AFolderWhereTheSourceNowHasAFileGoesToTheTrash) {
    job.keepVersions = false;
    writeFile(source() / "report" / "draft1.txt", "d1");
    writeFile(source() / "report" / "draft2.txt", "d2");
    run();
    fs::remove_all(source() / "report");
    writeFile(source() / "report", "the final report");
    BackupReport r = run();
    EXPECT_TRUE(r.failed.empty()) << r.failed.front();
    EXPECT_EQ(r.copied, 1);
    EXPECT_EQ(r.removed, 2);
    EXPECT_EQ(readFile(target() / "report"), "the final report");
    EXPECT_TRUE(run().failed.empty());

    // With mirroring on, the old copies of a changed kind and the copies of vanished files add up.
    job.mirrorDeletions = true;
    writeFile(source() / "old.txt", "gone soon");
    run();
    fs::remove(source() / "old.txt");
    fs::remove(source() / "report");
    writeFile(source() / "report" / "final.txt", "f");
    r = run();
    EXPECT_EQ(r.removed, 2);
    EXPECT_FALSE(fs::exists(target() / "old.txt"));
    EXPECT_EQ(readFile(target() / "report" / "final.txt"), "f");
}

TEST_F(CopyPass, LinkOrFileAtTheTargetsPathIsRefusedBeforeAnyWrite) {
    writeFile(source() / "a.txt", "a");
    fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, target());
    EXPECT_THROW(run(), FileSystemError);
    EXPECT_TRUE(fs::is_empty(elsewhere));

    fs::remove(target());
    writeFile(target(), "a file where the copy folder belongs");
    EXPECT_THROW(run(), FileSystemError);
    EXPECT_EQ(readFile(target()), "a file where the copy folder belongs");
}

TEST_F(CopyPass, CancelledRunStopsAtTheFirstEntryAfterStamping) {
    writeFile(source() / "a.txt", "a");
    CancelFlag flag;
    flag.set(true);
    try {
        restedEngine().run(job, [&] { return flag.isSet(); });
        FAIL() << "the run should have stopped";
    } catch (const BackupError& e) {
        EXPECT_EQ(e.message(), "Đã dừng giữa chừng");
    }
    EXPECT_TRUE(fs::exists(target() / ".vekbackup-id"));
    EXPECT_FALSE(fs::exists(target() / "a.txt"));

    // An empty source is never asked about cancellation.
    fs::remove(source() / "a.txt");
    int asked = 0;
    BackupReport r = restedEngine().run(job, [&] { return ++asked, true; });
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(r, BackupReport{});
}

TEST_F(CopyPass, UnwalkableSourceIsReportedAndHoldsNoDescriptor) {
    FaultyFileSystem faulty;
    faulty.fail(FaultyFileSystem::Op::listDirectory, "", EACCES);
    run();  // the marker is in place: the runs below open the same things
    const auto before = openDescriptors();
    for (int i = 0; i < 3; ++i) {  // the app retries such a job every hour
        try {
            run(faulty);
            FAIL() << "the run should have failed";
        } catch (const BackupError& e) {
            EXPECT_EQ(e.message(), "Không đọc được thư mục gốc");
        }
    }
    EXPECT_EQ(openDescriptors(), before);
}
