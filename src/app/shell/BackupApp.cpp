#include "app/shell/BackupApp.h"

#include <QApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "app/platform/QtTranslations.h"
#include "app/platform/SystemLanguages.h"
#include "app/platform/ThreadPriority.h"
#include "app/platform/WarningSound.h"
#include "app/updater/BundleInfo.h"
#include "app/views/BackupView.h"
#include "app/views/FolderPicker.h"
#include "core/engine/DestinationPresent.h"
#include "core/store/JobListFile.h"

namespace vek {

namespace {
const QString kAppName = QStringLiteral("VekBackup");
}

BackupApp::BackupApp(QApplication& app, QObject* parent)
    : QObject(parent),
      settings_(openUserSettings()),
      language_(std::make_unique<LanguageChoice>(*settings_, &systemPreferredLanguages)),
      loginItem_(LoginItem::forCurrentUser()) {
    // Qt's own dialogs follow the language stored at the last change, from this start on.
    qtTranslator_ = installQtTranslations(app, qtTranslationCode(*settings_, systemPreferredLanguages()));
    notifier_ = std::make_unique<DBusNotifier>(QDBusConnection::sessionBus(), warningSoundPlayer());
    history_ = std::make_unique<JobHistory>(RunHistory(RunHistory::defaultFolder()));
    model_ = std::make_unique<BackupModel>(
        JobListFile(JobListFile::defaultDataDir()), BackupEngine(), *notifier_,
        [](const QString& title, const QString& prompt) { return pickFolder(title, prompt); },
        [] { return Clock::now(); }, &lowerCurrentThreadPriority);
    model_->setHistory(history_.get());
    updater_ = std::make_unique<UpdateChecker>(bundleInfo());
}

BackupApp::~BackupApp() = default;

void BackupApp::launched() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        trayIcon_ = std::make_unique<QSystemTrayIcon>(QIcon(QStringLiteral(":/vekbackup/vekbackup.svg")));
        trayIcon_->setToolTip(kAppName);
        // No menu: a click opens the window, and there is no other tray command.
        connect(trayIcon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason != QSystemTrayIcon::Context) openWindow();
        });
        trayIcon_->show();
    }
    notifier_->requestPermission();
    updater_->start();

    triggers_ = std::make_unique<DueRunTriggers>([this] { model_->runDue(); });
    mountWatcher_ = std::make_unique<MountWatcher>();
    connect(mountWatcher_.get(), &MountWatcher::mounted, triggers_.get(), &DueRunTriggers::volumeMounted);
    triggers_->arm();
    overdueNotices_ = std::make_unique<OverdueNotices>(*model_, *history_, *notifier_, [](const BackupJob& job) {
        return destinationPresent(job.destination, systemMountTable());
    });
    overdueNotices_->start();

    // Without a tray to click, the window is the only way in: open it at every start.
    if (model_->jobs().empty() || !trayIcon_) openWindow();
}

void BackupApp::openWindow() {
    if (!window_) {
        window_ = std::make_unique<QWidget>();
        window_->setWindowTitle(kAppName);
        window_->setWindowIcon(QIcon(QStringLiteral(":/vekbackup/vekbackup.svg")));
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new BackupView(*model_, *language_, *updater_, loginItem_));
        window_->resize(640, 460);
        window_->setMinimumSize(560, 380);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(), window_->size());
            frame.moveCenter(screen->availableGeometry().center());
            window_->move(frame.topLeft());
        }
    }
    window_->show();
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->raise();
    window_->activateWindow();
}

}  // namespace vek
