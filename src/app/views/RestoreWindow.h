// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/DiskLooks.h"
#include "app/model/OffThread.h"
#include "app/model/RestoreRunner.h"
#include "core/leaveout/SourceTally.h"
#include "core/restore/CopyCatalog.h"

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QTreeView;
class QTreeWidget;
class QUrl;
class QVBoxLayout;

namespace vek {

class BackupController;
class CopyTreeModel;

// What differs between the running program and its tests. Empty members take the real thing: the
// folder chooser over the window, a question box, the system clock and file system, the user's
// data folder (whose Trash takes what a restore moves out of the way).
struct RestoreWindowOptions {
    using PickFolder = std::function<std::optional<std::filesystem::path>(const QString& title, const QString& prompt)>;
    // Asks `question`, with `action` as the confirming button's text; true when the user confirms.
    using Confirm = std::function<bool(const QString& question, const QString& action)>;
    PickFolder pickFolder;
    Confirm confirm;
    std::function<TimePoint()> now;
    // Every look at the copy and every restore reads through it, on threads of their own: a look at a
    // drive that hangs goes on after the window has gone (nothing waits for it), so it must live as
    // long as the process, as the system's does.
    FileSystem* fs = nullptr;
    std::filesystem::path dataHome;
    // Written as "~" in the paths the window shows; the user's home folder when empty.
    QString homePath;
    // What tells how long a look at the drive has gone unanswered.
    DiskLooks::Clock lookClock;
    // Opens a preview with the desktop's application for its type; QDesktopServices when empty.
    std::function<void(const QUrl&)> openUrl;
    // Where the window makes its private folder of previews (removed with the window); the user's
    // runtime folder when empty.
    std::filesystem::path previewBase;
};

// Gets files back out of one copy: the copy as a tree with what only older versions still hold, a
// search through both, a file's versions newest first, and the restores, to the file's place, into
// a chosen folder, or a whole folder as it was at a run. Every look at the drive runs off the GUI
// thread; a drive silent for a while is said to be so, and the window goes on answering.
class RestoreWindow : public QWidget {
    Q_OBJECT

public:
    RestoreWindow(BackupController& controller, CopyPlace place, RestoreWindowOptions options = {},
                  QWidget* parent = nullptr);
    ~RestoreWindow() override;

    // Shows the window of this copy, a child of `parent`: the one already open is brought forward.
    static RestoreWindow* open(BackupController& controller, const CopyPlace& place, QWidget* parent,
                               RestoreWindowOptions options = {});

    // Asks for a copy folder on a drive (`options.pickFolder`) and opens it once it has been looked
    // at, off the GUI thread, as the job's copy when a job here names it; `tell` gets why not.
    static void openPicked(BackupController& controller, QWidget* parent, RestoreWindowOptions options,
                           std::function<void(const QString& problem)> tell);

    // Selects the item at `relative` (below the copy folder): a file with its versions listed, a
    // folder with its "as it was" choice; the tree opens down to it as its folders are listed. With
    // `deletedOnly`, a folder's deleted files are listed instead (see showDeleted).
    void showItem(const std::string& relative, bool folder, bool deletedOnly = false);
    // "Deleted files only": lists the files below `relativeFolder` that the copy or its older
    // versions hold and the source folder no longer has.
    void showDeleted(const std::string& relativeFolder);

    DiskLooks& looks() { return looks_; }
    CopyTreeModel& tree() { return *model_; }
    const RestoreRunner& runner() const { return runner_; }

Q_SIGNALS:
    // The versions of the selected file are shown.
    void versionsShown();
    // Search results for the text in the field are shown.
    void searchShown();
    // The deleted files asked for are listed.
    void deletedShown();
    // A restore that was asked for has ended, or was not started after all (nothing to do, declined).
    void restoreDone();
    // A preview was opened, or a comparison shown, or why not was said.
    void lookDone();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The options a caller left empty, filled in with this window's own.
    void takeDefaults();
    // The window's parts from top to bottom, built once by the constructor in this order (the order
    // they are made in is the order Tab goes through them); what they show comes with the answers.
    // The title, then the lines that say why a restore waits or that the drive does not answer.
    void addNotices(QVBoxLayout* column);
    QHBoxLayout* buildSearchRow();
    // The copy's tree (or the search results) beside the selected item's versions or folder choices.
    QWidget* buildPanes();
    QWidget* buildBrowser();
    QWidget* buildDetails();
    QHBoxLayout* buildRestoreButtons();
    QWidget* buildProgressRow();
    QLabel* buildOutcome();
    QWidget* buildFooter();
    void connectSearch();
    // The restore's and the controller's state, and the tree's answers, redraw the window.
    void connectStateAndAnswers();
    // Whose copy this is, and its runs of older versions, asked once at the start.
    void askAboutTheCopy();

    // What is selected: a path below the copy, whether it is a folder.
    struct Selection {
        std::string path;
        bool folder = false;
        bool onlyInVersions = false;
    };
    void select(const std::optional<Selection>& selection);
    void showVersions(const std::vector<FileVersion>& versions);
    void search();
    void showHits(const std::vector<SearchHit>& found, const QString& none);
    void showRuns(const std::vector<std::string>& runs);
    void updateButtons();
    void showState();
    void noticeSilence();
    // Opens the tree one folder further towards reveal_, once that folder is listed.
    void revealNext();
    // The copy's marker names another job: nothing goes back into the job's source from it.
    void disownSource();

    std::optional<RestoreItem> chosenItem() const;
    std::string selectedName() const;
    void restoreToPlace();
    // A private read-only copy of the chosen version, opened with the desktop's application.
    void preview();
    // The chosen version of a text file beside the current file in the source folder.
    void compare();
    void restoreInto();
    void restoreFolder();
    void openOtherCopy();
    void finished(const RestoreReport& report);

    BackupController& controller_;
    CopyPlace place_;
    RestoreWindowOptions options_;
    // The process's (see RestoreWindowOptions::fs): the work of a look holds it, never the window.
    FileSystem& fs_;
    std::shared_ptr<const CopyCatalog> catalog_;
    DiskLooks looks_;
    RestoreRunner runner_;
    CopyTreeModel* model_;

    std::optional<Selection> selection_;
    std::vector<FileVersion> versions_;
    bool closeWhenDone_ = false;
    std::optional<std::string> reveal_;
    bool ownPick_ = false;
    bool ownConfirm_ = false;

    QLabel* title_;
    QLabel* waiting_;
    QLabel* runWaits_;
    QLabel* silent_;
    QLineEdit* search_;
    QCheckBox* deletedOnly_;
    QTimer searchDelay_;
    OffThread<std::vector<SearchHit>> searching_{this};
    // What the restore under way has to write, counted beside it, and when it began: the progress
    // line tells what is done of it, and how long the rest should take.
    void measure(const RestoreItem& item, bool folder);
    OffThread<SourceTally> measuring_{this};
    std::optional<SourceTally> toRestore_;
    TimePoint restoreStart_;
    QStackedWidget* browser_;
    QTreeView* treeView_;
    QListWidget* hits_;
    QLabel* noHits_;
    QLabel* selected_;
    QTreeWidget* versionList_;
    QWidget* folderPanel_;
    QComboBox* asOf_;
    QPushButton* restoreFolder_;
    QPushButton* preview_;
    QPushButton* compare_;
    std::filesystem::path previewFolder_;
    QPushButton* restoreHere_;
    QPushButton* restoreInto_;
    QWidget* progressRow_;
    QLabel* progress_;
    QPushButton* stop_;
    QLabel* outcome_;
    QPushButton* otherCopy_;
    QPushButton* close_;
};

}  // namespace vek
