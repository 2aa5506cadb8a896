// SPDX-License-Identifier: GPL-3.0-or-later
// The list of what a run found: every path comes back as it went in, whatever bytes its names hold,
// and a list cut short or altered reads as none.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "core/job/RunFiles.h"

using namespace vek;

namespace {

struct stat fileStat(std::int64_t size, long long seconds, long nanoseconds) {
    struct stat st {};
    st.st_mode = S_IFREG | 0644;
    st.st_size = size;
    st.st_mtim = {static_cast<time_t>(seconds), nanoseconds};
    return st;
}

}  // namespace

TEST(RunFiles, EveryPathComesBackWhateverItsNamesHold) {
    struct stat folder {};
    folder.st_mode = S_IFDIR | 0755;
    const std::vector<std::pair<std::string, struct stat>> walked = {
        {"a.txt", fileStat(3, 1'600'000'000, 123)},
        {"Sub", folder},
        {"Sub/line\nbreak.txt", fileStat(0, -5, 0)},    // a line break, and a time before 1970
        {"Sub/ 7 8 d 9", fileStat(7, 1, 999'999'999)},  // what looks like the fields
        {std::string("Sub/\xff\xfe", 6), fileStat(1ll << 40, 4'000'000'000, 1)},  // not UTF-8
        {"Sub/Ảnh", folder},
        {"Sub/Ảnh/x", fileStat(1, 2, 3)},
        {"b", fileStat(1, 2, 3)},  // shares nothing with the path before
    };
    // Held in memory, and moved to a temporary file a few lines at a time, asked for midway too.
    std::string text;
    for (const std::size_t inMemory : {RunFilesRecorder::kInMemory, std::size_t{1}, std::size_t{40}}) {
        SCOPED_TRACE(inMemory);
        RunFilesRecorder recorder(inMemory);
        EXPECT_TRUE(recorder.empty());
        for (std::size_t i = 0; i < walked.size(); ++i) {
            recorder.add(walked[i].first, walked[i].second);
            if (i == walked.size() / 2) {
                EXPECT_TRUE(recorder.text());
            }
        }
        const std::optional<std::string> written = recorder.text();
        ASSERT_TRUE(written);
        if (text.empty()) text = *written;
        EXPECT_EQ(*written, text);
        const auto read = parseRunFiles(*written);
        ASSERT_TRUE(read);
        ASSERT_EQ(read->size(), walked.size());
        for (std::size_t i = 0; i < walked.size(); ++i) {
            const RunFile& file = (*read)[i];
            const struct stat& st = walked[i].second;
            EXPECT_EQ(file.path, walked[i].first);
            EXPECT_EQ(file.folder, S_ISDIR(st.st_mode)) << file.path;
            if (file.folder) continue;
            EXPECT_EQ(file.size, st.st_size) << file.path;
            EXPECT_EQ(file.modified.tv_sec, st.st_mtim.tv_sec) << file.path;
            EXPECT_EQ(file.modified.tv_nsec, st.st_mtim.tv_nsec) << file.path;
        }
    }

    for (const std::string& broken :
         {std::string(), text.substr(0, text.size() - 1), text.substr(0, text.size() / 2), "x" + text,
          text + "9 1 f 0 0 0 z\n", text + "0 1 q 0 0 0 z\n", text + "0 1 f -1 0 0 z\n"})
        EXPECT_FALSE(parseRunFiles(broken)) << broken.size();
    EXPECT_TRUE(parseRunFiles("vekbackup-run-files 1\n")) << "a run that found nothing";
}
