// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "app/views/JobCard.h"
#include "app/views/RestoreWindow.h"
#include "core/job/BackupJob.h"

class QAction;
class QCheckBox;
class QLabel;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace vek {

class BackupController;
class LanguageChoice;
class LoginItem;
class UpdateChecker;

// What differs between the running program and its tests or screenshots. Empty members take the
// real thing: QDesktopServices, the user's home folder, the system clock, the folder chooser over
// the window.
struct BackupViewOptions {
    // Shows a folder chooser with an explanatory line and a confirm-button text; blocks until the
    // user answers. None when the user cancels.
    using PickFolder = std::function<std::optional<std::filesystem::path>(const QString& title, const QString& prompt)>;
    std::function<void(const QUrl&)> openUrl;
    QString homePath;
    std::function<TimePoint()> now;
    PickFolder pickFolder;
};

// The window's one view: the compact update banner, the job cards (or the empty state), the footer
// with the add button, language menu, update check and open-at-login switch, and the alerts and
// confirmations. It keeps no data of its own beyond the pending confirmations: everything shown is
// read from the controller, the language choice and the update checker whenever they change.
class BackupView : public QWidget {
    Q_OBJECT

public:
    BackupView(BackupController& controller, LanguageChoice& lang, UpdateChecker& updater, LoginItem& login,
               QWidget* parent = nullptr, BackupViewOptions options = {});
    ~BackupView() override;

    // Scrolls the list to the card of this job (nothing when no card shows it) and, with `details`,
    // opens its run details when it has any: a click on a notice of a problem asks for those.
    void showJob(const Uuid& id, bool details = false);
    // Asks for a copy folder on a drive and opens it in a restore window, also one no job here names.
    void openCopyOnDrive();
    // Opens the restore window of this job's copy at `relative` (below the copy folder), the item
    // selected and, for a file, its versions listed; with `deletedOnly`, a folder's deleted files.
    void openRestoreAt(const Uuid& id, const std::string& relative, bool folder, bool deletedOnly = false);
    // The same for a copy folder on a drive: the job's copy when a job here names it, else a copy of
    // unknown origin, which only "Restore to…" serves.
    void openCopyAt(const std::filesystem::path& copyFolder, const std::string& relative, bool folder);

Q_SIGNALS:
    // The footer's quit button, or Ctrl+Q in the window.
    void quitRequested();

public Q_SLOTS:
    // Redraws every card with fresh looks at its folders and a fresh relative time: called when a
    // drive comes or goes, when the window is shown, and every minute.
    void recheck();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildEmptyState();
    QWidget* buildFooter();
    void redrawCards();
    void retranslate();
    void flipLogin(bool on);
    // Asks for a source and a destination folder, has the controller check the pair, then adds the
    // job (which runs it) or shows why not.
    void addJob();
    // Gives the focus to the last card's first control that takes it, scrolled into view.
    void focusLastCard();

    // The two alerts that show one text until the user dismisses it: the controller's message and the
    // update checker's answer.
    enum class Alert { message, update };
    // Keeps the alert in step with its text: opens it (once the window shows), rewrites it, or closes
    // it when the text is gone; dismissing it clears the text at its source.
    void syncAlert(Alert which);
    void retranslateAlerts();
    // What a card asks for its job.
    void askMirror(const BackupJob& job);
    void askRemove(const BackupJob& job);
    void showDetails(const BackupJob& job);
    void openRestore(const BackupJob& job);
    void openLeaveOut(const BackupJob& job);
    // The controller found the job's copy missing where its drive may not be; asks once before a run
    // starts a new copy there.
    void askNewCopy(const Uuid& id, const QString& question);
    RestoreWindowOptions restoreOptions() const;
    // Shows a confirmation for `job` in `current` (replacing one already open); `accept` gets the id of
    // the job copy taken now, if the user confirms.
    void askConfirmation(const BackupJob& job, const char* name, QPointer<QMessageBox>& current,
                         std::optional<BackupJob>& pending, std::function<void(const Uuid&)> accept);
    void retranslateConfirmations();

    BackupController& controller_;
    LanguageChoice& lang_;
    UpdateChecker& updater_;
    LoginItem& login_;
    CardContext context_;
    BackupViewOptions::PickFolder pickFolder_;
    BackupViewOptions::PickFolder pickForRestore_;
    bool shownOnce_ = false;

    // Copies taken when the user acted; the dialogs act on their ids.
    std::optional<BackupJob> confirmMirror_;
    std::optional<BackupJob> confirmRemove_;
    std::optional<BackupJob> confirmNewCopy_;
    QString newCopyQuestion_;  // in the language of the run that asked

    QStackedWidget* main_;
    QWidget* emptyState_;
    QScrollArea* scroll_;
    QVBoxLayout* cardList_;
    std::vector<JobCard*> cards_;

    QLabel* emptyTitle_;
    QLabel* emptyText_;
    QPushButton* emptyAdd_;
    QPushButton* footerAdd_;
    QCheckBox* loginBox_;
    QAction* quitAction_;

    QPointer<QMessageBox> messageAlert_;
    QPointer<QMessageBox> updateAlert_;
    QPointer<QMessageBox> mirrorConfirmation_;
    QPointer<QMessageBox> removeConfirmation_;
    QPointer<QMessageBox> newCopyConfirmation_;
};

}  // namespace vek
