// SPDX-License-Identifier: GPL-3.0-or-later
// The line under a running job: what is done of what there is to do, and how long the rest should
// take, in both languages; and the count of a source that a first copy is measured against.
#include <gtest/gtest.h>

#include "core/fs/PosixFileSystem.h"
#include "core/job/ProgressLine.h"
#include "core/lang/Lang.h"
#include "core/leaveout/LeaveOut.h"
#include "core/leaveout/SourceTally.h"
#include "support/ScopedLanguage.h"
#include "support/TempDir.h"

using namespace vek;
using namespace std::chrono_literals;

namespace {

// Figures of a job's first copy, where each file looked at is also copied, so one number fills
// both scanned and copied. Either total may be left empty, as it is while the source is still
// being counted.
ProgressFigures first(std::int64_t copied, std::int64_t bytes, std::optional<std::int64_t> files,
                      std::optional<std::int64_t> totalBytes, std::chrono::seconds elapsed) {
    ProgressFigures f;
    f.scanned = copied;
    f.copied = copied;
    f.copiedBytes = bytes;
    f.firstCopy = true;
    f.totalFiles = files;
    f.totalBytes = totalBytes;
    f.elapsed = elapsed;
    return f;
}

// Figures of a later run, in which most files may be looked at without being copied. firstCopy and
// totalBytes keep their defaults, so the time left has to come from the count of files looked at
// and not from bytes.
ProgressFigures update(std::int64_t scanned, std::int64_t copied, std::int64_t bytes, std::optional<std::int64_t> files,
                       std::chrono::seconds elapsed) {
    ProgressFigures f;
    f.scanned = scanned;
    f.copied = copied;
    f.copiedBytes = bytes;
    f.totalFiles = files;
    f.elapsed = elapsed;
    return f;
}

TEST(ProgressLine, SaysWhatIsDoneOfWhatThereIsAndHowLongTheRestTakes) {
    struct Case {
        const char* what;
        ProgressFigures figures;
        const char* vi;
        const char* en;
    };
    // The time left is elapsed × rest ÷ done. A first copy goes by bytes: 1 GB of 3 GB in 600 s
    // leaves 2 GB, so 1200 s or 20 minutes, where 120 of 1765 files would have given over two
    // hours. 100 MB of 1 GB in 900 s leaves 8100 s, told as 2 hours. An update goes by files:
    // 20000 of 40000 in 60 s leaves another 60 s. With 50000 looked at against an old total of
    // 40000, the total rises to 50000 and nothing is left.
    const Case cases[] = {
        {"a first copy, before the source is counted", first(120, 1'200'000'000, {}, {}, 30s),
         "Đã chép 120 file (1,2 GB)", "Copied 120 files (1.2 GB)"},
        {"a first copy a third done by bytes after ten minutes: twenty left",
         first(120, 1'000'000'000, 1765, 3'000'000'000, 600s), "1 GB / 3 GB · 120 / 1765 file · còn khoảng 20 phút",
         "1 GB of 3 GB · 120 of 1765 files · about 20 minutes left"},
        {"too early to tell the time left", first(1, 40'000'000, 1765, 3'000'000'000, 5s),
         "40 MB / 3 GB · 1 / 1765 file", "40 MB of 3 GB · 1 of 1765 files"},
        {"too little done to tell it", first(3, 1'000'000, 1765, 3'000'000'000, 60s), "1 MB / 3 GB · 3 / 1765 file",
         "1 MB of 3 GB · 3 of 1765 files"},
        {"an hour and a half and more is told in hours", first(100, 100'000'000, 1000, 1'000'000'000, 900s),
         "100 MB / 1 GB · 100 / 1000 file · còn khoảng 2 giờ",
         "100 MB of 1 GB · 100 of 1000 files · about 2 hours left"},
        {"the last seconds", first(999, 999'000'000, 1000, 1'000'000'000, 600s),
         "999 MB / 1 GB · 999 / 1000 file · còn chưa đến một phút",
         "999 MB of 1 GB · 999 of 1000 files · less than a minute left"},
        {"an update, against the files the last run looked at", update(20'000, 1, 1000, 40'000, 60s),
         "Đã xem 20000 / 40000 file · chép 1 file (1 KB) · còn khoảng 1 phút",
         "Checked 20000 of 40000 files · copied 1 file (1 KB) · about 1 minute left"},
        {"a source grown since the last run never shows more done than there is", update(50'000, 2, 2000, 40'000, 60s),
         "Đã xem 50000 / 50000 file · chép 2 file (2 KB) · còn chưa đến một phút",
         "Checked 50000 of 50000 files · copied 2 files (2 KB) · less than a minute left"},
        {"an update with no run before it to go by", update(300, 0, 0, {}, 60s),
         "Đã xem 300 file · chép 0 file (0 byte)", "Checked 300 files · copied 0 files (0 bytes)"},
    };
    test::ScopedLanguage language("vi", {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The language table picks the words and the locale argument picks the number format (1,2
        // GB or 1.2 GB), so both are switched together. Vietnamese needs no table because the
        // phrases in the code are themselves Vietnamese.
        language.use("vi", {});
        EXPECT_EQ(progressLine(c.figures, "vi_VN"), c.vi);
        language.use("en", *builtinTable("en"));
        EXPECT_EQ(progressLine(c.figures, "en_US"), c.en);
    }
}

// What a run of the job would look at: its patterns and cache tags leave out what they leave out of
// the run, and a folder that cannot be opened is no count at all.
TEST(SourceTally, CountsTheFilesARunWouldLookAt) {
    test::TempDir dir;
    test::writeFile(dir / "src/a.txt", "12345");
    test::writeFile(dir / "src/sub/b.bin", std::string(1000, 'x'));
    // Matches the *.tmp pattern below, so neither this file nor its 8 bytes may show up in the
    // tally.
    test::writeFile(dir / "src/sub/skip.tmp", "left out");
    test::writeFile(dir / "src/cache/CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc55");
    test::writeFile(dir / "src/cache/big", std::string(5000, 'y'));
    const auto rules = LeaveOut::parse({"*.tmp"});
    ASSERT_TRUE(rules);
    const SourceTally tally = tallySource(systemFileSystem(), dir / "src", *rules, {});
    EXPECT_TRUE(tally.complete);
    // The cache's tag itself is copied; what it tags is not.
    EXPECT_EQ(tally.files, 3);
    // a.txt has 5 bytes, b.bin 1000 and the cache's tag 43; the 5000 bytes of cache/big would show
    // here at once if the tag were not honoured.
    EXPECT_EQ(tally.bytes, 5 + 1000 + 43);
    EXPECT_FALSE(tallySource(systemFileSystem(), dir / "missing", *rules, {}).complete);
    // The callback answers true from the start, which ends the count early. Such a tally must not
    // pass for a total, so it is marked incomplete just like that of a missing folder.
    EXPECT_FALSE(tallySource(systemFileSystem(), dir / "src", *rules, [] { return true; }).complete);
}

}  // namespace
