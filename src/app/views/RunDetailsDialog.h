// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QUrl>

#include <functional>
#include <vector>

#include "app/model/JobHistory.h"
#include "app/model/OffThread.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace vek {

// One job's recent runs, newest first, and for the selected run what it did with the older versions
// of the copies, how many entries its "Leave out" list and cache folders kept out of the copy, what
// it could not copy (its failed entries with their errors) and what it passed over (links, special
// files, the versions folder's name at the top of the source): filterable (without regard to case
// or diacritics), copied to the clipboard as shown, and the folder of an entry opened
// in the file manager when that folder is a real folder of the source. A run the history could not
// save says so, and why. It follows the history: a run that ends while it is open appears, and it
// closes when its job is removed. Its texts are in the language in effect when it opens.
class RunDetailsDialog : public QDialog {
    Q_OBJECT

public:
    using OpenUrl = std::function<void(const QUrl&)>;

    RunDetailsDialog(JobHistory& history, const BackupJob& job, OpenUrl openUrl = {}, QWidget* parent = nullptr);

    // Shows the job's dialog, a child of `parent`: the one already open for the job is brought
    // forward rather than a second one made.
    static RunDetailsDialog* open(JobHistory& history, const BackupJob& job, QWidget* parent, OpenUrl openUrl = {});

    // Offers "Khôi phục…", which calls `restore`.
    void setRestore(std::function<void()> restore);

Q_SIGNALS:
    // The folder of the selected entry was looked at: whether it can be opened.
    void folderChecked(bool openable);

private:
    void reload();
    void showRun();
    void applyFilter();
    void copyShown();
    void checkFolder();
    void openFolder();

    JobHistory& history_;
    BackupJob job_;
    OpenUrl openUrl_;
    std::vector<RunRecord> runs_;  // newest first

    QLabel* runsTitle_;
    QTreeWidget* runList_;
    QLabel* notSaved_;
    QLabel* versions_;
    QLabel* leftOut_;
    QLabel* driveLines_;
    QLabel* entriesTitle_;
    QLineEdit* filter_;
    QTreeWidget* entryList_;
    QLabel* noMatches_;
    QPushButton* copy_;
    QPushButton* openFolder_;
    QPushButton* restore_;
    std::function<void()> onRestore_;
    QPushButton* close_;
    std::filesystem::path checkedFolder_;  // the folder the running or finished check is about
    OffThread<bool> folderCheck_{this};
};

}  // namespace vek
