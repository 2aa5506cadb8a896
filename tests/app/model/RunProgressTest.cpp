// SPDX-License-Identifier: GPL-3.0-or-later
// A run in progress says how far it has got: a first copy against a count of its source made beside
// it, a later run against the files its last run looked at; and the line goes with the run.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>

#include "app/model/BackupController.h"
#include "support-qt/ControlledFileSystem.h"
#include "support-qt/RecordingNotifier.h"
#include "support-qt/WaitUntil.h"
#include "support/RestedEngine.h"
#include "support/TempDir.h"

namespace vek {
namespace {

namespace fs = std::filesystem;
using test::waitUntil;
using test::writeFile;

TEST(RunProgress, AFirstCopyCountsItsSourceAndALaterRunGoesByTheLastOne) {
    test::TempDir root;
    test::ControlledFileSystem files;
    test::RecordingNotifier notifier;
    BackupJob job;
    job.source = root / "Ảnh";
    job.destination = root / "usb";
    fs::create_directories(job.destination);
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg", "4.jpg"}) writeFile(job.source / name, std::string(1000, 'x'));
    writeFile(job.source / "skip.tmp", "left out");
    job.leaveOut = std::vector<std::string>{"*.tmp"};
    JobListFile(root / "data").save({job});
    JobHistory history(RunHistory(root / "history"));
    // A clock that stands still: no time left is told, whatever the machine's pace.
    const TimePoint now = Clock::now();
    BackupController model(JobListFile(root / "data"), restedEngine(files), notifier, [now] { return now; });
    model.folderLooks().looks().setClock([] { return std::chrono::steady_clock::time_point(); });
    model.setHistory(&history);
    std::vector<QString> lines;
    QObject::connect(&model, &BackupController::runningProgressChanged,
                     [&] { lines.push_back(model.runningProgress()); });

    // A copy through, the next held: the line tells what is done against the four files to copy
    // (how many are done depends on the order the copies' threads finish in).
    files.closeGate();
    files.letThrough(1);
    model.run(job.id);
    ASSERT_TRUE(waitUntil([&] { return files.copiesStarted() >= 2; }));
    const QRegularExpression counted(QStringLiteral("^[0-9]+ (byte|KB) / 4 KB · [0-9] / 4 file$"));
    EXPECT_TRUE(waitUntil([&] { return counted.match(model.runningProgress()).hasMatch(); }))
        << model.runningProgress().toStdString();
    files.openGate();
    ASSERT_TRUE(waitUntil([&] { return !model.isRunning() && !model.folderLooks().looks().busy(); }));
    EXPECT_EQ(model.runningProgress(), QString()) << "the line goes with the run";
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), QString());

    // The next run looks at the same four files: the last run's count is what it goes by.
    writeFile(job.source / "1.jpg", std::string(2000, 'y'));
    files.closeGate();
    model.run(job.id);
    ASSERT_TRUE(waitUntil([&] { return files.copiesStarted() >= 5; }));
    // Held at its copy of 1.jpg: it has looked at that one file at least.
    EXPECT_TRUE(waitUntil([&] { return model.runningProgress().startsWith(QStringLiteral("Đã xem ")); }))
        << model.runningProgress().toStdString();
    EXPECT_TRUE(model.runningProgress().contains(QStringLiteral(" / 4 file · chép 0 file (0 byte)")))
        << model.runningProgress().toStdString();
    files.openGate();
    ASSERT_TRUE(waitUntil([&] { return !model.isRunning() && !model.folderLooks().looks().busy(); }));
    EXPECT_EQ(model.job(job.id)->lastSuccess, true);
}

}  // namespace
}  // namespace vek
