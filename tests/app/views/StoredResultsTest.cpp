// SPDX-License-Identifier: GPL-3.0-or-later
// A result written in one language reads in the one in effect: the card and the run details write
// a run's line again from the counts the history keeps. An error, and a line the history no longer
// holds the counts of, read as they were told.
#include <gtest/gtest.h>

#include <QTreeWidget>

#include "ViewTestSupport.h"
#include "app/views/ClampedLabel.h"
#include "app/views/RunDetailsDialog.h"

namespace vek {
namespace {

using test::waitUntil;

TEST(StoredResults, ARunsLineFollowsTheLanguageAndAnErrorKeepsItsWords) {
    test::ViewFixture f;
    BackupJob done = test::job(f.folder("Documents"), f.folder("usb"));
    test::writeFile(done.source / "a.txt", "a");
    BackupJob failed = test::job(f.folder("Ảnh"), f.root / "away");
    JobHistory history{RunHistory(f.root / "history")};
    f.show({done, failed});
    f.model->setHistory(&history);
    f.model->run(done.id);
    ASSERT_TRUE(waitUntil([&] { return !f.model->isRunning(); }));
    f.model->run(failed.id);
    ASSERT_TRUE(waitUntil([&] { return !f.model->isRunning(); }));
    f.settle();
    const std::string error = f.model->job(failed.id)->lastResult.value_or("");
    ASSERT_FALSE(error.empty());

    auto status = [&](const Uuid& id) { return f.in<ClampedLabel>(id, "statusText")->fullText(); };
    EXPECT_TRUE(status(done.id).endsWith(QStringLiteral(": 1 file mới hoặc đã đổi (1 byte)")))
        << status(done.id).toStdString();
    f.lang.setChoice(AppLanguage::en);
    ASSERT_TRUE(waitUntil([&] { return f.lang.choice() == AppLanguage::en; }));
    f.settle();
    EXPECT_TRUE(status(done.id).endsWith(QStringLiteral(": New or changed files: 1 (1 byte)")))
        << status(done.id).toStdString();
    EXPECT_TRUE(status(failed.id).endsWith(QString::fromStdString(": " + error))) << "an error keeps its words";
    EXPECT_EQ(f.model->job(done.id)->lastResult, "1 file mới hoặc đã đổi (1 byte)") << "the list keeps what it had";

    auto* details = RunDetailsDialog::open(history, *f.model->job(done.id), f.view.get());
    auto* runs = details->findChild<QTreeWidget*>(QStringLiteral("runList"));
    ASSERT_EQ(runs->topLevelItemCount(), 1);
    EXPECT_EQ(runs->topLevelItem(0)->text(2), QStringLiteral("New or changed files: 1 (1 byte)"));
    details->close();

    // A list older than the history: the job's line is all there is, and it reads as written.
    f.model->setHistory(nullptr);
    f.model->mutate(done.id, [](BackupJob&) {});
    EXPECT_TRUE(status(done.id).endsWith(QStringLiteral(": 1 file mới hoặc đã đổi (1 byte)")));
}

}  // namespace
}  // namespace vek
