// SPDX-License-Identifier: GPL-3.0-or-later
// VekBackup: backups of chosen folders to drives and synced folders, from the system tray.
#include <QApplication>
#include <QTimer>

#include "app/AppInfo.h"
#include "app/platform/SingleInstance.h"
#include "app/shell/BackupApp.h"
#include "app/shell/CommandLine.h"
#include "app/shell/StartRefusal.h"

static void initResources() { Q_INIT_RESOURCE(app); }

int main(int argc, char** argv) {
    initResources();
    QApplication::setOrganizationName(QStringLiteral(VEK_APP_NAME));
    QApplication::setApplicationName(QStringLiteral(VEK_APP_NAME));
    QApplication::setApplicationVersion(QStringLiteral(VEK_APP_VERSION));
    // Answered before the application object: making one needs a display, printing the help does not.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
    const vek::CommandLineAnswer commandLine = vek::answerCommandLine(arguments);
    if (commandLine.exitStatus) return *commandLine.exitStatus;

    // The token the desktop gave this launch is for its first window; a later launch's is handed
    // over with its request (SingleInstance).
    const QString activationToken = vek::SingleInstance::launchActivationToken();
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral(VEK_APP_ID));
    // Closing the window only hides it: the app lives in the tray until the user quits it.
    QApplication::setQuitOnLastWindowClosed(false);

    vek::SingleInstance instance(vek::SingleInstance::defaultSocketName(), nullptr, activationToken);
    switch (instance.start()) {
        case vek::SingleInstance::Start::first: break;
        case vek::SingleInstance::Start::forwarded: return 0;
        // Another instance holds the lock but never answered: it is hung, and a second one must not run.
        case vek::SingleInstance::Start::unanswered: return vek::refuseStart(app, instance.lockHolder());
    }

    vek::BackupApp shell(app, commandLine.atLogin ? vek::BackupApp::StartedBy::login : vek::BackupApp::StartedBy::user);
    QObject::connect(&instance, &vek::SingleInstance::reopenRequested, &shell,
                     [&shell](const QString& token) { shell.openWindow(token); });
    // A quit may wait for a run's engine, or end a process the kernel holds on to: a new launch
    // must not find this one's lock and socket meanwhile.
    QObject::connect(&shell, &vek::BackupApp::quitting, &instance, &vek::SingleInstance::stop);
    QTimer::singleShot(0, &shell, &vek::BackupApp::launched);
    return app.exec();
}
