// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "core/base/FormatBytes.h"
#include "core/fs/ErrorText.h"
#include "core/job/BackupReport.h"
#include "core/lang/Lang.h"
#include "support/ScopedLanguage.h"
#include "support/ScopedLocale.h"

using namespace vek;

namespace {
// Builds a report from the numbers the summary is worded from. The failed items are all the same
// placeholder, since the summary gives their count and not their names. keptNoTrash keeps its
// default and is set by the one case that needs it.
BackupReport report(std::int64_t scanned, std::int64_t copied, std::int64_t bytes, std::int64_t removed,
                    std::size_t failed, std::optional<MirrorSkip> skip, std::int64_t kept) {
    BackupReport r;
    r.scanned = scanned;
    r.copied = copied;
    r.copiedBytes = bytes;
    r.removed = removed;
    r.failed.assign(failed, FailedItem{"x", "y"});
    r.mirrorSkip = skip;
    r.keptNotTrashed = kept;
    return r;
}
}  // namespace

// The summary joins its phrases with commas in a fixed order: new or changed files, failures, then
// what became of the surplus files. "Already up to date" stands alone, and a single failure,
// removal, skipped mirror or kept file is enough to replace it with the full form, even when 0
// files were copied.
TEST(Summary, VietnamesePhrases) {
    Lang::shared().install("vi", {});
    struct Case {
        BackupReport r;
        std::string text;
    };
    const Case cases[] = {
        {report(0, 0, 0, 0, 0, {}, 0), "Đã là bản mới nhất, kiểm tra 0 file"},
        {report(120, 0, 0, 0, 0, {}, 0), "Đã là bản mới nhất, kiểm tra 120 file"},
        {report(9, 3, 1500, 0, 0, {}, 0), "3 file mới hoặc đã đổi (1,5 KB)"},
        {report(9, 0, 0, 0, 1, {}, 0), "0 file mới hoặc đã đổi (0 byte), 1 file lỗi"},
        {report(0, 0, 0, 0, 0, MirrorSkip::emptySource(), 0),
         "0 file mới hoặc đã đổi (0 byte), không xoá file thừa vì thư mục gốc đang trống"},
        {report(5, 0, 0, 2, 0, {}, 1),
         "0 file mới hoặc đã đổi (0 byte), xoá 2 file không còn ở bản gốc, "
         "1 file thừa không chuyển được vào Thùng rác nên được giữ lại"},
        {report(0, 0, 0, 0, 0, {}, 1),
         "0 file mới hoặc đã đổi (0 byte), 1 file thừa không chuyển được vào Thùng rác nên được giữ lại"},
        {[] {
             // keptNoTrash is a part of keptNotTrashed, not an addition to it. Of the 5 files
             // kept, 4 are put down to a drive where no trash can be made, and the remaining 5 − 4
             // = 1 is told as a file that could not be moved there.
             BackupReport r = report(3, 0, 0, 0, 0, {}, 5);
             r.keptNoTrash = 4;
             return r;
         }(),
         "0 file mới hoặc đã đổi (0 byte), 4 file thừa được giữ lại vì không thể tạo Thùng rác trên ổ đĩa này, "
         "1 file thừa không chuyển được vào Thùng rác nên được giữ lại"},
        {report(50, 0, 0, 0, 0, MirrorSkip::tooMany(150), 0),
         "0 file mới hoặc đã đổi (0 byte), không xoá file thừa vì có quá nhiều file thừa (150), nghi thư mục "
         "gốc bị lỗi"},
        {report(1, 0, 0, 0, 0, MirrorSkip::unreadable(), 0),
         "0 file mới hoặc đã đổi (0 byte), không xoá file thừa vì có thư mục không đọc được"},
        {report(1, 0, 0, 0, 0, MirrorSkip::sharedTarget(), 0),
         "0 file mới hoặc đã đổi (0 byte), không xoá file thừa vì nơi lưu có sẵn dữ liệu không do VekBackup tạo"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.r.summary(), c.text);
}

TEST(Summary, CountedPhrasesUseTheSingularEntryOnlyForOne) {
    // A small table of the test's own, so the outcome does not hang on the wording of the built-in
    // one. The "#one" entry is taken for a count of exactly 1; the 0 new files in the same line
    // still take the plural. %@ receives the size, already formatted.
    test::ScopedLanguage english("en", {{"%d file lỗi", "%d failed files"},
                                        {"%d file lỗi#one", "%d failed file"},
                                        {"%d file mới hoặc đã đổi (%@)", "%d new or changed files (%@)"}});
    EXPECT_EQ(report(1, 0, 0, 0, 1, {}, 0).summary(), "0 new or changed files (0 bytes), 1 failed file");
    EXPECT_EQ(report(1, 0, 0, 0, 3, {}, 0).summary(), "0 new or changed files (0 bytes), 3 failed files");
}

TEST(FormatBytes, DecimalUnitsInTheLocalesNumberFormat) {
    struct Case {
        std::int64_t bytes;
        const char* vi;
        const char* en;
    };
    // Units go up in steps of 1000 and the number is rounded to three significant digits. Rounding
    // can carry into the next unit: 999,999 bytes would round to 1000 KB and is told as 1 MB.
    // INT64_MAX is the largest size the type can hold, and it still finds a unit.
    const Case cases[] = {
        {0, "0 byte", "0 bytes"},          {1, "1 byte", "1 byte"},
        {999, "999 byte", "999 bytes"},    {1000, "1 KB", "1 KB"},
        {1500, "1,5 KB", "1.5 KB"},        {999'999, "1 MB", "1 MB"},
        {2'500'000, "2,5 MB", "2.5 MB"},   {1'234'567'890, "1,23 GB", "1.23 GB"},
        {INT64_MAX, "9,22 EB", "9.22 EB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatBytes(c.bytes, "vi_VN"), c.vi) << c.bytes;
        EXPECT_EQ(formatBytes(c.bytes, "en_US"), c.en) << c.bytes;
    }
}

// A desktop session installs the user's locale as the C library's at start (Vietnamese writes
// 12,3 where C writes 12.3); the texts follow the program's language alone.
TEST(FormatBytes, SameTextWhateverTheProcessLocale) {
    struct Case {
        std::int64_t bytes;
        const char* vi;
        const char* en;
    };
    // 12,345,678 bytes need a decimal mark after rounding, which is where a process locale leaking
    // in would show. A negative size picks its unit by magnitude and keeps its sign.
    const Case cases[] = {
        {999, "999 byte", "999 bytes"},    {1000, "1 KB", "1 KB"},
        {1500, "1,5 KB", "1.5 KB"},        {12'345'678, "12,3 MB", "12.3 MB"},
        {100'000'000, "100 MB", "100 MB"}, {1'234'567'890, "1,23 GB", "1.23 GB"},
        {-1'500, "-1,5 KB", "-1.5 KB"},    {INT64_MAX, "9,22 EB", "9.22 EB"},
    };
    // Two of these locales write a decimal comma and one a point, so each of the expected
    // languages meets a process locale that disagrees with it. ISO-8859-1 cannot hold many
    // Vietnamese letters, so text passed through the C library's encoding would not come out as
    // expected.
    for (const char* locale : {"vi_VN.UTF-8", "de_DE.UTF-8", "en_US.ISO-8859-1"}) {
        SCOPED_TRACE(locale);
        test::ScopedLocale scoped(locale);
        // The skip leaves the whole test, not just this round of the loop.
        if (!scoped.active()) GTEST_SKIP() << scoped.problem();
        for (const auto& c : cases) {
            EXPECT_EQ(formatBytes(c.bytes, "vi_VN"), c.vi) << c.bytes;
            EXPECT_EQ(formatBytes(c.bytes, "en_US"), c.en) << c.bytes;
        }
        // formatBytes is handed its locale, but summary() takes none and goes by the program's
        // language, so that has to be set before it is called.
        test::ScopedLanguage language("vi", {});
        EXPECT_EQ(report(9, 3, 12'345'678, 2, 0, {}, 0).summary(),
                  "3 file mới hoặc đã đổi (12,3 MB), xoá 2 file không còn ở bản gốc");
        language.use("en", *builtinTable("en"));
        EXPECT_EQ(report(9, 3, 1000, 0, 0, {}, 0).summary(), "New or changed files: 3 (1 KB)");
    }
}

// The reasons a backup meets are told in the program's language, whatever the desktop's: an English
// window on a Vietnamese or German desktop says "Permission denied", a Vietnamese one on any desktop
// says it in Vietnamese. The rest is the C library's to word.
TEST(ErrorText, TheReasonsUsersMeetFollowTheProgramsLanguage) {
    struct Case {
        int error;
        const char* vi;
        const char* en;
    };
    // ENOTCONN and ECONNABORTED share one sentence, because to the user both mean that the drive
    // has gone away.
    const Case cases[] = {
        {EACCES, "Không có quyền truy cập", "Permission denied"},
        {ENOSPC, "Ổ đĩa đã đầy", "The drive is full"},
        {EROFS, "Ổ đĩa chỉ cho đọc", "The drive is read-only"},
        {ENAMETOOLONG, "Tên quá dài", "The name is too long"},
        {ENOTCONN, "Ổ đĩa không còn được kết nối", "The drive is no longer connected"},
        {ECONNABORTED, "Ổ đĩa không còn được kết nối", "The drive is no longer connected"},
        {EPROTO, "Ổ đĩa trả lời sai (lỗi giao tiếp với ổ)",
         "The drive gave a wrong answer (an error talking to the drive)"},
        {EUCLEAN, "Hệ thống file trên ổ bị hỏng, cần được kiểm tra",
         "The drive's file system is damaged and needs checking"},
    };
    for (const char* locale : {"vi_VN.UTF-8", "de_DE.UTF-8", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        test::ScopedLocale scoped(locale);
        if (!scoped.active()) GTEST_SKIP() << scoped.problem();
        test::ScopedLanguage language;
        for (const auto& c : cases) {
            // The language changes while the process locale stays put, so a text that followed the
            // locale would fail in at least one of the two.
            language.use("vi", {});
            EXPECT_EQ(errorText(c.error), c.vi);
            language.use("en", *builtinTable("en"));
            EXPECT_EQ(errorText(c.error), c.en);
        }
        // EXDEV stands for the errors without a phrase of the program's own. Both sides are asked
        // under the same process locale, so the comparison holds in whatever language the C
        // library answers.
        EXPECT_EQ(errorText(EXDEV), std::strerror(EXDEV));
    }
}
