// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QTranslator>
#include <QWidget>

#include <chrono>
#include <memory>

#include "app/model/BackupController.h"
#include "app/model/DueRunTriggers.h"
#include "app/model/JobHistory.h"
#include "app/model/LanguageChoice.h"
#include "app/model/NoTrayNotice.h"
#include "app/model/OverdueNotices.h"
#include "app/platform/DBusNotifier.h"
#include "app/platform/LoginItem.h"
#include "app/platform/LogindSleepGuard.h"
#include "app/platform/MountWatcher.h"
#include "app/platform/TrayIcon.h"
#include "app/updater/UpdateChecker.h"

class QApplication;

namespace vek {

// The running application: owns the controller and the desktop services, the tray icon and the one
// window. Constructing it loads the job list; launched() runs the launch sequence once the event
// loop is up.
class BackupApp : public QObject {
    Q_OBJECT

public:
    // Who started the program: the user (from the menu or a terminal), or the desktop at login.
    enum class StartedBy { user, login };

    BackupApp(QApplication& app, StartedBy startedBy, QObject* parent = nullptr);
    ~BackupApp() override;

    // Tray icon, notification permission, update checks, due-run triggers, then the window when the
    // job list is empty or the desktop has no tray to click. Started at login, never the window: on a
    // desktop without a tray, a notification says once that the app runs (see NoTrayNotice).
    void launched();
    // Shows the window, creating it the first time; later calls bring the same window forward.
    // `activationToken`, from a later launch, lets a compositor that asks for one (Wayland's
    // xdg-activation) bring the window forward.
    void openWindow(const QString& activationToken = {});
    // Shows in the file manager the folder a notification named, or the one holding the file it named.
    void showFolder(const QString& path);
    // Opens the window on this job's card: what a click on one of its notifications asks for.
    void openJob(const vek::Uuid& id, bool problem = false);
    // Opens the restore window of the job's copy at a path below its source (what --restore and the
    // file manager's entries ask for), without the main window.
    // With `deletedOnly`, a folder's deleted files are listed.
    void openRestore(const vek::Uuid& id, const std::string& relative, bool folder, bool deletedOnly = false);
    // The same for a copy folder no job here names: only "Restore to…" is offered there.
    void openCopy(const std::filesystem::path& copyFolder, const std::string& relative, bool folder);
    // Shows a problem in the window, for a request made where no terminal shows what is printed.
    void tellProblem(const QString& problem);
    // Ends the app: at once, the window and the tray icon go and quitting() is emitted; then a run in
    // progress is stopped (see BackupController::cancelAndWait) and, should its engine not return within
    // a few seconds, the process ends without waiting for it.
    void quit();
    // Asks for the tray's attention picture beside failed runs, for rules the controller does not
    // know of (a job left too long without a backup).
    void setNeedsAttention(bool on);

    BackupController& model() { return *model_; }

Q_SIGNALS:
    // The first step of quitting, before any wait: whatever lets a new launch start (the single
    // instance's lock and socket) must be given up now, as this process may take a while to end.
    void quitting();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateTray();
    // Makes the window the first time, hidden.
    void makeWindow();
    // After quit(): ends the event loop once the run's engine has returned, or the process at `deadline`.
    void endWhenStopped(std::chrono::steady_clock::time_point deadline);
    // Attention for overdue jobs, by the drives' last known answers.
    void updateAttention();
    bool lastKnownPresent(const BackupJob& job);

    StartedBy startedBy_;
    std::unique_ptr<QSettings> settings_;
    std::unique_ptr<LanguageChoice> language_;
    std::unique_ptr<QTranslator> qtTranslator_;
    std::unique_ptr<DBusNotifier> notifier_;
    std::unique_ptr<LogindSleepGuard> sleepGuard_;
    std::unique_ptr<JobHistory> history_;
    std::unique_ptr<BackupController> model_;
    std::unique_ptr<UpdateChecker> updater_;
    LoginItem loginItem_;
    std::unique_ptr<DueRunTriggers> triggers_;
    std::unique_ptr<MountWatcher> mountWatcher_;
    std::unique_ptr<TrayIcon> tray_;
    bool needsAttention_ = false;
    bool quitting_ = false;
    std::unique_ptr<OverdueNotices> overdueNotices_;
    std::unique_ptr<NoTrayNotice> noTrayNotice_;
    std::unique_ptr<QWidget> window_;
};

}  // namespace vek
