// SPDX-License-Identifier: GPL-3.0-or-later
// A copy is filled from its source with its content, attributes and times, and is no copy when the
// source was written to while it was copied; a copy written under a temporary name takes its final
// name without replacing anything, and never stays behind under the temporary one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "core/base/ReservedNames.h"
#include "core/fs/ForwardingFileSystem.h"
#include "core/fs/TempWrite.h"
#include "support/FaultyFileSystem.h"
#include "support/TempDir.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

// The real file system, with a step run once the content was copied: a program writing to the
// source at that moment.
class WritingMeanwhile final : public ForwardingFileSystem {
public:
    std::function<void()> afterCopy;
    int copyContent(int from, int to, std::int64_t length) override {
        const int copied = ForwardingFileSystem::copyContent(from, to, length);
        if (afterCopy) afterCopy();
        return copied;
    }
};

Fd openFolder(const fs::path& path) {
    return Fd(systemFileSystem(), ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

struct stat attributesOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

bool holdsTempFile(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (reserved::isTempName(entry.path().filename().string())) return true;
    return false;
}

}  // namespace

TEST(TempWrite, ACopyOfASourceWrittenToMeanwhileIsNoCopy) {
    TempDir dir;
    writeFile(dir / "source.txt", "alpha");
    setMtime(dir / "source.txt", 1'700'000'000, 123);
    ::chmod((dir / "source.txt").c_str(), 0640);
    struct Case {
        const char* name;
        bool writtenMeanwhile;
        FillOptions options;
        Filled::Outcome outcome;
    };
    const struct timespec provisional { 1'700'086'400, 0 };
    const Case cases[] = {
        {"a named copy, closed before the source is looked at again",
         false,
         {.atime = provisional, .mtime = provisional, .close = true, .checkSourceUnchanged = true},
         Filled::Outcome::written},
        {"the source written to while it was copied",
         true,
         {.atime = provisional, .mtime = provisional, .close = true, .checkSourceUnchanged = true},
         Filled::Outcome::sourceChanged},
        {"a copy without a name stays open",
         true,
         {.atime = provisional, .mtime = provisional, .checkSourceUnchanged = true},
         Filled::Outcome::sourceChanged},
        {"nobody asked to look again",
         true,
         {.atime = provisional, .mtime = provisional, .sync = true},
         Filled::Outcome::written},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WritingMeanwhile meanwhile;
        if (c.writtenMeanwhile)
            meanwhile.afterCopy = [&] {
                if (std::FILE* f = std::fopen((dir / "source.txt").c_str(), "a")) {
                    std::fputs(" and more", f);
                    std::fclose(f);
                }
            };
        writeFile(dir / "source.txt", "alpha");
        const struct stat before = attributesOf(dir / "source.txt");
        Fd folder = openFolder(dir.path());
        Fd input(meanwhile, meanwhile.openForReading(folder.get(), "source.txt"));
        ASSERT_TRUE(input.valid());
        fs::remove(dir / "copy.txt");
        Fd out(meanwhile, meanwhile.createExclusive(folder.get(), "copy.txt", 0600));
        ASSERT_TRUE(out.valid());

        const Filled filled = fillFile(meanwhile, input.get(), out, before, c.options);
        EXPECT_EQ(filled.outcome, c.outcome);
        EXPECT_EQ(filled.error, 0);
        EXPECT_EQ(out.valid(), !c.options.close);
        out.close();
        // What was copied is the source as it was opened, whatever became of it.
        EXPECT_EQ(readFile(dir / "copy.txt"), "alpha");
        const struct stat copy = attributesOf(dir / "copy.txt");
        EXPECT_EQ(copy.st_mode & 07777, 0640u);
        EXPECT_EQ(copy.st_mtim.tv_sec, provisional.tv_sec);
        EXPECT_EQ(copy.st_mtim.tv_nsec, provisional.tv_nsec);
    }
}

TEST(TempWrite, TimesThatCannotBeSetFailTheCopyOnlyWhereTheyMatter) {
    TempDir dir;
    writeFile(dir / "source.txt", "alpha");
    const struct stat source = attributesOf(dir / "source.txt");
    for (const bool timesMatter : {false, true}) {
        SCOPED_TRACE(timesMatter ? "they matter" : "they do not");
        FaultyFileSystem faulty;
        faulty.fail(FaultyFileSystem::Op::setTimes, "copy.txt", EPERM);
        fs::remove(dir / "copy.txt");
        Fd folder = openFolder(dir.path());
        Fd input(faulty, faulty.openForReading(folder.get(), "source.txt"));
        Fd out(faulty, faulty.createExclusive(folder.get(), "copy.txt", 0600));
        const Filled filled = fillFile(faulty, input.get(), out, source,
                                       {.atime = source.st_atim,
                                        .mtime = source.st_mtim,
                                        .timesMatter = timesMatter,
                                        .sync = true,
                                        .close = true});
        EXPECT_EQ(filled.written(), !timesMatter);
        EXPECT_EQ(filled.error, timesMatter ? -EPERM : 0);
        EXPECT_FALSE(filled.reading);
        EXPECT_EQ(faulty.calls(FaultyFileSystem::Op::syncFile), timesMatter ? 0 : 1) << "synced after a failure";
        EXPECT_FALSE(out.valid()) << "closed whatever happened";
    }
}

TEST(TempWrite, ACopyTakesAFreeNameOrLeavesNothingBehind) {
    TempDir dir;
    writeFile(dir / "in" / "report.txt", "new");
    writeFile(dir / "out" / "report.txt", "already there");
    const struct stat source = attributesOf(dir / "in" / "report.txt");
    Fd from = openFolder(dir / "in");
    Fd to = openFolder(dir / "out");
    FileSystem& real = systemFileSystem();
    const FillOptions options{.atime = source.st_atim, .mtime = source.st_mtim, .timesMatter = true, .sync = true};
    auto numbered = [](int n) { return n == 1 ? std::string("report.txt") : "report (" + std::to_string(n) + ").txt"; };

    {
        TempFile temp(real, to.get());
        ASSERT_TRUE(temp.write(from.get(), "report.txt", source, options).written());
        EXPECT_TRUE(holdsTempFile(dir / "out"));
        EXPECT_EQ(temp.takeName("report.txt"), -EEXIST);
        EXPECT_EQ(readFile(dir / "out" / "report.txt"), "already there");
        EXPECT_FALSE(holdsTempFile(dir / "out")) << "a copy that could not be named stays behind";
    }
    {
        TempFile temp(real, to.get());
        ASSERT_TRUE(temp.write(from.get(), "report.txt", source, options).written());
        EXPECT_EQ(temp.takeFreeName(3, numbered), 0);
        EXPECT_EQ(readFile(dir / "out" / "report (2).txt"), "new");
        EXPECT_EQ(attributesOf(dir / "out" / "report (2).txt").st_mtim.tv_nsec, source.st_mtim.tv_nsec);
    }
    {
        // Every name taken: the last refusal, and nothing left.
        TempFile temp(real, to.get());
        ASSERT_TRUE(temp.write(from.get(), "report.txt", source, options).written());
        EXPECT_EQ(temp.takeFreeName(2, numbered), -EEXIST);
        EXPECT_FALSE(holdsTempFile(dir / "out"));
    }
    {
        // A source that cannot be read makes nothing.
        TempFile temp(real, to.get());
        const Filled filled = temp.write(from.get(), "gone.txt", source, options);
        EXPECT_EQ(filled.outcome, Filled::Outcome::failed);
        EXPECT_EQ(filled.error, -ENOENT);
        EXPECT_TRUE(filled.reading);
        EXPECT_FALSE(holdsTempFile(dir / "out"));
    }
    {
        // Written, then given up on by its owner, or simply forgotten.
        TempFile discarded(real, to.get());
        ASSERT_TRUE(discarded.write(from.get(), "report.txt", source, options).written());
        discarded.discard();
        EXPECT_FALSE(holdsTempFile(dir / "out"));
        TempFile forgotten(real, to.get());
        ASSERT_TRUE(forgotten.write(from.get(), "report.txt", source, options).written());
    }
    EXPECT_FALSE(holdsTempFile(dir / "out"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 2);
}
