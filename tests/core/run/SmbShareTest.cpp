// SPDX-License-Identifier: GPL-3.0-or-later
// An SMB share keeps names Windows refuses but may list them under short made-up ones: the copy then
// either holds each file under its exact name, or lists it as failed with the cause and keeps nothing
// of it, run after run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <set>

#include "core/base/ReservedNames.h"
#include "core/fs/DriveNames.h"
#include "core/fs/Fd.h"
#include "core/fs/FileSystem.h"
#include "core/fs/PosixFileSystem.h"
#include "core/lang/Lang.h"
#include "core/run/BackupEngine.h"
#include "support/EngineFixture.h"
#include "support/FaultyFileSystem.h"
#include "support/RestedEngine.h"
#include "support/SambaShare.h"
#include "support/TempDir.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

const std::string kRefused =
    "Ổ đích không nhận tên này: hệ thống file của ổ không cho phép các ký tự như : ? * | < > trong tên, "
    "cũng không cho tên kết thúc bằng dấu chấm hay khoảng trắng";

// Every name a share may refuse or list otherwise, a folder among them, each with its content.
const std::pair<std::string, std::string> kTroublesome[] = {
    {"report 10:30.txt", "colon"}, {"what?.txt", "question"}, {"star*.txt", "star"},
    {"say \"hi\".txt", "quotes"},  {"<tag>.txt", "angles"},   {"pipe|d.txt", "pipe"},
    {"trailing.", "dot"},          {"trailing ", "space"},    {"x|y/inside.txt", "in a troublesome folder"},
};
const std::pair<std::string, std::string> kOrdinary[] = {
    {"ok.txt", "fine"},
    {"Tiếng Việt/ghi chú.txt", "dấu"},
    {"sub/deep.txt", "deep"},
};

// Each entry below `root`, by its path below it (folders too), as the drive's listings name it.
void listInto(FileSystem& drive, int folder, const std::string& prefix, std::set<std::string>& paths) {
    std::vector<std::string> names;
    ASSERT_EQ(drive.listDirectory(folder, names), 0) << prefix;
    for (const auto& name : names) {
        paths.insert(prefix + name);
        struct stat st;
        // A made-up name may answer to nothing: it is listed all the same.
        if (drive.stat(folder, name.c_str(), st) != 0 || !S_ISDIR(st.st_mode)) continue;
        Fd inside(drive, drive.openDirectory(folder, name.c_str(), false));
        listInto(drive, inside.get(), prefix + name + "/", paths);
    }
}

std::set<std::string> listed(FileSystem& drive, const fs::path& root) {
    std::set<std::string> paths;
    Fd folder(drive, drive.openDirectory(AT_FDCWD, root.c_str(), true));
    if (folder.valid()) listInto(drive, folder.get(), "", paths);
    return paths;
}

// The paths of a source's files and of the folders above them.
std::set<std::string> withFolders(const std::set<std::string>& files) {
    std::set<std::string> paths;
    for (const auto& file : files)
        for (fs::path p = file; !p.empty(); p = p.parent_path()) paths.insert(p.generic_string());
    return paths;
}

// A short name as a share makes one up for a name it keeps but cannot list: six letters, "~1".
std::string madeUpName(const std::string& name) {
    std::string shortName;
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)) && shortName.size() < 6)
            shortName += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return shortName + "~1";
}

struct Outcome {
    std::set<std::string> copiedExactly;  // troublesome files the copy holds under their own names
    std::set<std::string> refused;        // troublesome files listed as failed with the cause
};

// What one run left for each troublesome file, with what must hold whatever the drive did.
Outcome checkRun(const BackupReport& report, FileSystem& drive, const fs::path& target) {
    std::set<std::string> failed;
    for (const FailedItem& item : report.failed) failed.insert(item.text());
    const std::set<std::string> inCopy = listed(drive, target);
    Outcome outcome;
    for (const auto& [path, content] : kTroublesome) {
        SCOPED_TRACE('"' + path + '"');
        const bool present = inCopy.count(path) > 0;
        const bool refused = failed.count(path + ": " + kRefused) > 0;
        EXPECT_NE(present, refused) << "neither copied under its own name nor listed as refused, or both";
        if (present) {
            EXPECT_EQ(readFile(target / path), content);
            outcome.copiedExactly.insert(path);
        }
        if (refused) outcome.refused.insert(path);
    }
    EXPECT_EQ(failed.size(), outcome.refused.size()) << ::testing::PrintToString(report.failed);
    std::set<std::string> sourceFiles;
    for (const auto& [path, content] : kOrdinary) {
        EXPECT_EQ(readFile(target / path), content) << path;
        sourceFiles.insert(path);
    }
    for (const auto& [path, content] : kTroublesome) sourceFiles.insert(path);
    // Nothing under a name the source lacks: no made-up short name, no half-done file.
    const std::set<std::string> allowed = withFolders(sourceFiles);
    for (const auto& path : inCopy) {
        // The older versions the run kept are the copies of earlier runs, under their own names; beside
        // them, the list of what the run found.
        const bool versions = path == reserved::versionsIndexName || path.starts_with(reserved::versionsName) ||
                              path.starts_with(reserved::runListsName);
        if (path != reserved::markerName && !versions) {
            EXPECT_TRUE(allowed.count(path)) << "stray in the copy: " << path;
        }
    }
    return outcome;
}

BackupJob troublesomeJob(const fs::path& source, const fs::path& destination) {
    Lang::shared().install("vi", {});
    for (const auto& [path, content] : kOrdinary) writeFile(source / path, content);
    for (const auto& [path, content] : kTroublesome) writeFile(source / path, content);
    // At rest: a file changed moments before its copy is copied again at the next run.
    for (const auto& entry : fs::recursive_directory_iterator(source))
        if (entry.is_regular_file()) setMtime(entry.path(), 1'500'000'000);
    BackupJob job;
    job.source = source;
    job.destination = destination;
    job.mirrorDeletions = true;
    return job;
}

}  // namespace

TEST(SmbShare, EachNameIsCopiedExactlyOrRefusedAndNothingStrayIsLeft) {
    SambaShare share;
    if (!share.mounted()) GTEST_SKIP() << share.skipReason();
    TempDir dir;
    const BackupJob job = troublesomeJob(dir / "Docs", share.path());
    const std::int64_t files = std::size(kTroublesome) + std::size(kOrdinary);

    FileSystem& drive = systemFileSystem();
    BackupReport first = restedEngine().run(job);
    const Outcome firstOutcome = checkRun(first, drive, job.target());
    EXPECT_EQ(first.copied, files - static_cast<std::int64_t>(firstOutcome.refused.size()));

    BackupReport second = restedEngine().run(job);
    const Outcome secondOutcome = checkRun(second, drive, job.target());
    // The share treats a name the same way every time: nothing is copied again, nothing trashed.
    EXPECT_EQ(secondOutcome.refused, firstOutcome.refused);
    EXPECT_EQ(second.copied, 0);
    EXPECT_EQ(second.removed, 0);
    EXPECT_FALSE(second.mirrorSkip.has_value());
    const fs::path trash = share / (".Trash-" + std::to_string(::geteuid())) / "files";
    if (fs::exists(trash)) {
        EXPECT_TRUE(fs::is_empty(trash)) << ::testing::PrintToString(listed(drive, trash));
    }
}

// The same on a drive whose listings show troublesome names as made-up short ones, for each way a
// copy gets its name: a file without a name linked in place, a temporary file renamed (where the drive
// offers no files without a name, as a share does not), and a replacement renamed at the commit.
enum class CopyPath { unnamed, named, replacement };

class NameListedOtherwise : public ::testing::TestWithParam<CopyPath> {};

TEST_P(NameListedOtherwise, WhatWasWrittenGoesAndTheFileIsRefused) {
    TempDir dir;
    fs::create_directory(dir / "drive");
    BackupJob job = troublesomeJob(dir / "Docs", dir / "drive");
    FaultyFileSystem drive;
    if (GetParam() != CopyPath::unnamed) drive.fail(FaultyFileSystem::Op::createUnnamed, "", EOPNOTSUPP);
    std::int64_t firstCopies = std::size(kOrdinary);
    if (GetParam() == CopyPath::replacement) {
        // Copied while the names were still listed as they are, all but the troublesome folder (a
        // folder the listings name otherwise is left as it is): later copies replace these.
        fs::remove_all(job.source / "x|y");
        BackupReport faithful = restedEngine(drive).run(job);
        EXPECT_EQ(faithful.failed, std::vector<FailedItem>());
        EXPECT_EQ(faithful.copied, firstCopies + std::ssize(kTroublesome) - 1);
        for (const auto& [path, content] : kTroublesome) {
            writeFile(job.source / path, content);
            setMtime(job.source / path, 1'600'000'000);
        }
        firstCopies = 0;
    }
    drive.listsNamesAs(dir / "drive",
                       [](const std::string& name) { return driveRefusesName(name) ? madeUpName(name) : name; });

    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        BackupReport report = restedEngine(drive).run(job);
        EXPECT_EQ(checkRun(report, drive, job.target()).refused.size(), std::size(kTroublesome));
        EXPECT_EQ(report.copied, run == 1 ? firstCopies : 0);
        EXPECT_EQ(report.removed, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(CopyPaths, NameListedOtherwise,
                         ::testing::Values(CopyPath::unnamed, CopyPath::named, CopyPath::replacement),
                         [](const auto& instance) {
                             switch (instance.param) {
                                 case CopyPath::unnamed: return "FilesWithoutAName";
                                 case CopyPath::named: return "NamedTemporaryFiles";
                                 case CopyPath::replacement: return "Replacements";
                             }
                             return "?";
                         });
