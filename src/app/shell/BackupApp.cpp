// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/BackupApp.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QUrl>

#include <sys/stat.h>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/AppInfo.h"
#include "app/model/TrayStatus.h"
#include "app/platform/QtTranslations.h"
#include "app/platform/SystemLanguages.h"
#include "app/platform/ThreadPriority.h"
#include "app/platform/WarningSound.h"
#include "app/updater/BuildInfo.h"
#include "app/views/BackupView.h"
#include "app/views/WindowPlacement.h"
#include "core/fs/PosixFileSystem.h"
#include "core/fs/UserDataDir.h"
#include "core/restore/RestoreLeftovers.h"
#include "core/store/JobListFile.h"

namespace vek {

namespace {
const QString kAppName = QStringLiteral(VEK_APP_NAME);
// How long quitting waits for a run's engine to notice it was stopped (it looks between files).
constexpr std::chrono::seconds kQuitWait{5};
// How often quitting looks whether the engine has returned.
constexpr std::chrono::milliseconds kQuitPoll{50};
// How long a start at login waits for the panel's tray before it says the app runs without one.
constexpr std::chrono::seconds kTrayPatience{10};
}  // namespace

BackupApp::BackupApp(QApplication& app, StartedBy startedBy, QObject* parent)
    : QObject(parent),
      startedBy_(startedBy),
      settings_(openUserSettings()),
      language_(std::make_unique<LanguageChoice>(*settings_, &systemPreferredLanguages)),
      loginItem_(LoginItem::forCurrentUser()) {
    // Qt's own dialogs follow the language stored at the last change, from this start on.
    qtTranslator_ = installQtTranslations(app, qtTranslationCode(*settings_, systemPreferredLanguages()));
    notifier_ = std::make_unique<DBusNotifier>(QDBusConnection::sessionBus(), warningSoundPlayer());
    history_ = std::make_unique<JobHistory>(RunHistory(RunHistory::defaultFolder()));
    connect(notifier_.get(), &DBusNotifier::activated, this, &BackupApp::openJob);
    connect(notifier_.get(), &DBusNotifier::folderRequested, this, &BackupApp::showFolder);
    sleepGuard_ = std::make_unique<LogindSleepGuard>(QDBusConnection::systemBus());
    model_ = std::make_unique<BackupController>(
        JobListFile(JobListFile::defaultDataDir()), BackupEngine(), *notifier_, [] { return Clock::now(); },
        [] {
            lowerCurrentThreadPriority();
            // What a restore stopped from outside left in the user's folders goes before the run.
            RestoreLeftovers::clean(systemFileSystem(), userDataDir());
        },
        sleepGuard_.get());
    model_->setHistory(history_.get());
    updater_ = std::make_unique<UpdateChecker>(buildInfo());
}

BackupApp::~BackupApp() = default;

void BackupApp::launched() {
    tray_ = std::make_unique<TrayIcon>();
    connect(tray_.get(), &TrayIcon::openRequested, this, [this] { openWindow(); });
    connect(tray_.get(), &TrayIcon::restoreRequested, this, [this] {
        openWindow();
        if (auto* view = window_->findChild<BackupView*>()) view->openCopyOnDrive();
    });
    connect(tray_.get(), &TrayIcon::quitRequested, this, &BackupApp::quit);
    connect(model_.get(), &BackupController::jobsChanged, this, &BackupApp::updateTray);
    connect(model_.get(), &BackupController::runningIDChanged, this, &BackupApp::updateTray);
    connect(model_.get(), &BackupController::runningInfoChanged, this, &BackupApp::updateTray);
    connect(model_.get(), &BackupController::runningProgressChanged, this, &BackupApp::updateTray);
    connect(language_.get(), &LanguageChoice::choiceChanged, this, [this] {
        if (tray_) tray_->retranslate();
        updateTray();
    });
    updateTray();
    updater_->start();

    triggers_ = std::make_unique<DueRunTriggers>([this] { model_->runDue(); });
    mountWatcher_ = std::make_unique<MountWatcher>();
    connect(mountWatcher_.get(), &MountWatcher::mounted, triggers_.get(), &DueRunTriggers::volumeMounted);
    triggers_->arm();
    overdueNotices_ = std::make_unique<OverdueNotices>(*model_, *history_, *notifier_);
    overdueNotices_->start();
    // A job left too long without a backup asks for the tray's attention as a failed run does.
    connect(model_.get(), &BackupController::jobsChanged, this, &BackupApp::updateAttention);
    connect(history_.get(), &JobHistory::changed, this, &BackupApp::updateAttention);
    auto* attentionTimer = new QTimer(this);
    connect(attentionTimer, &QTimer::timeout, this, &BackupApp::updateAttention);
    attentionTimer->start(std::chrono::minutes(10));
    updateAttention();

    // Without a tray, the notice says once where the app is: at a start at login, which opens no
    // window, or when the user closes the window.
    noTrayNotice_ = std::make_unique<NoTrayNotice>(
        *settings_, *notifier_, [this] { return tray_ && tray_->hasIcon(); }, kTrayPatience);
    // At login the app only runs the jobs: a window at every login would be in the way.
    if (startedBy_ == StartedBy::login) {
        noTrayNotice_->start();
        return;
    }
    // Without a tray to click at start, the window is the only way in: open it. A tray that comes
    // later (the panel starting after the app) still gets the icon.
    if (model_->jobs().empty() || !tray_->trayAtStart()) openWindow();
}

void BackupApp::quit() {
    if (quitting_) return;
    quitting_ = true;
    Q_EMIT quitting();
    // Nothing of the app stays on screen while the run's engine is waited for: the wait may end in a
    // process that the kernel holds on to (see endWhenStopped), whose windows would stay, dead.
    for (QWidget* widget : QApplication::topLevelWidgets()) widget->hide();
    // Its menu may be the one whose action called this: it goes once that action is done.
    if (tray_) tray_.release()->deleteLater();
    model_->cancelAndWait(std::chrono::milliseconds::zero());  // asks the run to stop; starts no other
    endWhenStopped(std::chrono::steady_clock::now() + kQuitWait);
}

void BackupApp::endWhenStopped(std::chrono::steady_clock::time_point deadline) {
    if (model_->cancelAndWait(std::chrono::milliseconds::zero())) {
        QCoreApplication::quit();
        return;
    }
    if (std::chrono::steady_clock::now() < deadline) {
        // The event loop runs meanwhile: it sends the display and the session bus what quitting asked.
        QTimer::singleShot(kQuitPoll, this, [this, deadline] { endWhenStopped(deadline); });
        return;
    }
    // The engine is stuck in a call on a drive that stopped answering: its thread cannot be joined,
    // and the destructors would wait for it. End here instead. This leaves nothing half-done: the
    // engine writes each copy to a temporary file that one rename puts in place, so its thread, ended
    // at any point, leaves the old copy or the new one, and a temporary file that the next run
    // removes; a thread in a kernel call ends when the call returns, before taking another step. This
    // thread writes the job list and the run history only between events, and none is being handled.
    // The process may outlive this call while the kernel keeps its stuck thread, but by now it shows
    // nothing and holds nothing a new launch needs. The settings are written now.
    settings_->sync();
    std::fflush(nullptr);
    std::_Exit(0);
}

bool BackupApp::lastKnownPresent(const BackupJob& job) {
    // The last answer of the looks at the drive, never a look of this thread's own: a drive that hangs
    // must not stop the window. Before the first answer the drive is not blamed.
    JobFolderLooks& folders = model_->folderLooks();
    folders.checkDestination(job);
    // A drive without the job's copy is not the job's drive: no alarm sooner than for one unplugged.
    const JobFolderLooks::State state = folders.destination(job);
    return state != JobFolderLooks::State::absent && state != JobFolderLooks::State::asks;
}

void BackupApp::updateAttention() {
    const TimePoint now = Clock::now();
    bool overdue = false;
    for (const BackupJob& job : model_->jobs())
        overdue = overdue || history_->overdue(job, now, lastKnownPresent(job)).has_value();
    setNeedsAttention(overdue);
}

void BackupApp::setNeedsAttention(bool on) {
    needsAttention_ = on;
    updateTray();
}

void BackupApp::updateTray() {
    if (!tray_) return;
    // The file being copied, then how far the run has got.
    QString info = model_->runningInfo();
    if (!model_->runningProgress().isEmpty()) info += QLatin1Char('\n') + model_->runningProgress();
    tray_->setStatus(trayStatus(model_->jobs(), model_->runningID(), info, needsAttention_));
}

void BackupApp::openWindow(const QString& activationToken) {
    makeWindow();
    // A Wayland compositor raises a window only with a token from the launch the user made; Qt's
    // Wayland client takes the one for its next activation from the environment, as the desktop
    // hands it to a new process.
    if (!activationToken.isEmpty() && QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toLatin1());
    window_->show();
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->raise();
    window_->activateWindow();
}

void BackupApp::makeWindow() {
    if (!window_) {
        window_ = std::make_unique<QWidget>();
        window_->setWindowTitle(kAppName);
        window_->setWindowIcon(QIcon(QStringLiteral(":/vekbackup/vekbackup.svg")));
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new BackupView(*model_, *language_, *updater_, loginItem_);
        connect(view, &BackupView::quitRequested, this, &BackupApp::quit);
        layout->addWidget(view);
        // A drive that comes or goes changes what the cards can offer.
        if (mountWatcher_) {
            connect(mountWatcher_.get(), &MountWatcher::mounted, view, &BackupView::recheck);
            connect(mountWatcher_.get(), &MountWatcher::unmounted, view, &BackupView::recheck);
        }
        window_->installEventFilter(this);
        window_->resize(640, 460);
        window_->setMinimumSize(560, 380);
        // Centred, and within a small screen's free area, at its size if the screen lets it.
        fitToScreen(window_.get());
    }
}

void BackupApp::openRestore(const Uuid& id, const std::string& relative, bool folder, bool deletedOnly) {
    makeWindow();
    if (auto* view = window_->findChild<BackupView*>()) view->openRestoreAt(id, relative, folder, deletedOnly);
}

void BackupApp::openCopy(const std::filesystem::path& copyFolder, const std::string& relative, bool folder) {
    makeWindow();
    if (auto* view = window_->findChild<BackupView*>()) view->openCopyAt(copyFolder, relative, folder);
}

void BackupApp::tellProblem(const QString& problem) {
    openWindow();
    model_->setMessage(problem);
}

void BackupApp::showFolder(const QString& path) {
    // The folder itself, or the one holding a file; only a real folder goes to the desktop's opener
    // (never a link, nor a file planted where it was), and the look runs off this thread.
    const std::filesystem::path place(QFile::encodeName(path).toStdString());
    JobFolderLooks& folders = model_->folderLooks();
    folders.looks().ask<bool>(
        "is folder\n" + place.native(),
        [place] {
            struct stat st;
            return ::lstat(place.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        },
        this,
        [this, place](const std::optional<bool>& folder) {
            if (!folder) return;
            const std::filesystem::path shown = *folder ? place : place.parent_path();
            model_->folderLooks().whenRealFolder(shown, this, [shown] {
                QDesktopServices::openUrl(
                    QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(shown.native()))));
            });
        });
}

bool BackupApp::eventFilter(QObject* watched, QEvent* event) {
    // Closing only hides the window, and the app goes on for the scheduled backups; with no tray icon
    // to bring it back, that is said once.
    if (watched == window_.get() && event->type() == QEvent::Close && !quitting_ && noTrayNotice_)
        noTrayNotice_->windowClosed();
    return QObject::eventFilter(watched, event);
}

void BackupApp::openJob(const Uuid& id, bool problem) {
    openWindow();
    if (auto* view = window_->findChild<BackupView*>()) view->showJob(id, problem);
}

}  // namespace vek
