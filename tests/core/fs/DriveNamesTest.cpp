// SPDX-License-Identifier: GPL-3.0-or-later
// Names that FAT, exFAT and NTFS in Windows mode refuse are reported with their cause, not with the
// driver's bare "No such file or directory".
#include <cerrno>

#include "core/fs/DriveNames.h"
#include "core/fs/FileSystem.h"
#include "core/lang/Translate.h"
#include "support/DriveJob.h"
#include "support/EngineFixture.h"
#include "support/LoopMount.h"
#include "support/RestedEngine.h"

using namespace vek;
using namespace vek::test;

namespace {

const std::string kRefused =
    "Ổ đích không nhận tên này: hệ thống file của ổ không cho phép các ký tự như : ? * | < > trong tên, "
    "cũng không cho tên kết thúc bằng dấu chấm hay khoảng trắng";

}  // namespace

TEST(DriveNames, RefusedNames) {
    struct Case {
        std::string name;
        bool refused;
    };
    const Case cases[] = {
        {"report 10:30.txt", true},
        {"what?.txt", true},
        {"trailing.", true},
        {"trailing ", true},
        {"back\\slash", true},
        {"say \"hi\"", true},
        {"<tag>", true},
        {"pipe|d", true},
        {"star*", true},
        {"tab\tname", true},
        {"\x01", true},
        {"x\x1f", true},
        {"...", true},
        {"ok.txt", false},
        {".hidden", false},
        {"Tiếng Việt.txt", false},
        {"a.b c", false},
        {"del\x7f", false},
        {".", false},
        {"..", false},
        {"", false},
        {"100%", false},
        {"#1 [a] {b}", false},
        {"日本語.txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(driveRefusesName(c.name), c.refused) << '"' << c.name << '"';

    EXPECT_TRUE(driveRefusesAnyName("ok/what?.txt"));
    EXPECT_TRUE(driveRefusesAnyName("a:b/ok.txt"));
    EXPECT_TRUE(driveRefusesAnyName("deep/er /ok.txt"));
    EXPECT_FALSE(driveRefusesAnyName("ok/fine.txt"));
}

TEST(DriveNames, OwnWordsOnlyForARefusedNameAndARefusalError) {
    Lang::shared().install("vi", {});
    for (int error : {ENOENT, EPERM, EINVAL, EILSEQ}) EXPECT_EQ(nameWriteErrorText("what?.txt", error), kRefused);
    EXPECT_EQ(nameWriteErrorText("a:b/ok.txt", ENOENT), kRefused);
    // A full drive stays a full drive, and a fine name keeps the system's words.
    EXPECT_EQ(nameWriteErrorText("what?.txt", ENOSPC), errorText(ENOSPC));
    EXPECT_EQ(nameWriteErrorText("ok.txt", EINVAL), errorText(EINVAL));
    // A share through gvfs says "no space" for a name that is not UTF-8: the name's fault.
    EXPECT_EQ(nameWriteErrorText("ok/\xff.txt", ENOSPC),
              "Ổ đích không nhận tên này: tên không phải văn bản UTF-8 (thường gặp ở ổ mạng)");
}

class DriveNamesOnDrive : public DriveJobTest<DriveKind> {};

TEST_P(DriveNamesOnDrive, RefusedNamesAreListedWithTheirCause) {
    writeFile(job.source / "ok.txt", "fine");
    writeFile(job.source / "report 10:30.txt", "meeting");
    writeFile(job.source / "what?.txt", "question");
    writeFile(job.source / "trailing.", "dot");
    writeFile(job.source / "x|y" / "inside.txt", "in a refused folder");

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        BackupReport report = restedEngine().run(job);
        std::set<std::string> failed;
        for (const FailedItem& item : report.failed) failed.insert(item.text());
        EXPECT_TRUE(failed.count("report 10:30.txt: " + kRefused));
        EXPECT_TRUE(failed.count("what?.txt: " + kRefused));
        EXPECT_TRUE(failed.count("x|y/inside.txt: " + kRefused));
        // Some drivers keep a trailing dot (exfat-fuse, fusefat): then the file is simply copied.
        const bool dotKept = std::filesystem::exists(job.target() / "trailing.");
        EXPECT_EQ(failed.size(), dotKept ? 3u : 4u);
        if (!dotKept) {
            EXPECT_TRUE(failed.count("trailing.: " + kRefused));
        }
        EXPECT_EQ(readFile(job.target() / "ok.txt"), "fine");
        EXPECT_EQ(report.copied, run == 1 ? (dotKept ? 2 : 1) : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Drives, DriveNamesOnDrive,
                         ::testing::Values(DriveKind::exfat, DriveKind::fat, DriveKind::ntfs),
                         [](const auto& instance) { return std::string(LoopMount::name(instance.param)); });
