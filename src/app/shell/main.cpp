// SPDX-License-Identifier: GPL-3.0-or-later
// VekBackup: backups of chosen folders to drives and synced folders, from the system tray.
#include <QApplication>
#include <QTimer>

#include "app/AppInfo.h"
#include "app/platform/SingleInstance.h"
#include "app/shell/BackupApp.h"
#include "app/shell/CommandClient.h"
#include "app/shell/CommandLine.h"
#include "app/shell/RemoteCommands.h"
#include "app/shell/StartRefusal.h"

static void initResources() { Q_INIT_RESOURCE(app); }

int main(int argc, char** argv) {
    initResources();
    QApplication::setOrganizationName(QStringLiteral(VEK_APP_NAME));
    QApplication::setApplicationName(QStringLiteral(VEK_APP_NAME));
    QApplication::setApplicationVersion(QStringLiteral(VEK_APP_VERSION));
    // Answered before the application object: making one needs a display, printing the help does not.
    QStringList arguments;
    std::vector<QByteArray> raw;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
        raw.emplace_back(argv[i]);
    }
    const vek::CommandLineAnswer commandLine = vek::answerCommandLine(arguments, raw);
    if (commandLine.exitStatus) return *commandLine.exitStatus;
    // --status, --run and --restore ask the running instance, without a display. Only --restore
    // starts the app when none runs: the window it opens is what was asked for.
    if (commandLine.remote) {
        std::optional<int> status;
        {
            QCoreApplication asking(argc, argv);
            vek::useTheWindowsLanguage();
            status = vek::askRunningInstance(*commandLine.remote, vek::SingleInstance::defaultSocketName());
        }
        if (status) return *status;
    }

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
    vek::RemoteCommands commands(
        shell.model(), shell.model().history(),
        [&shell](const vek::Uuid& id, const std::string& relative, bool folder, bool deletedOnly) {
            shell.openRestore(id, relative, folder, deletedOnly);
        },
        [&shell](const std::filesystem::path& copyFolder, const std::string& relative, bool folder) {
            shell.openCopy(copyFolder, relative, folder);
        },
        [&shell](const QString& problem) { shell.tellProblem(problem); });
    instance.setHandler([&commands](const QByteArray& request, const vek::SingleInstance::Answer& answer) {
        commands.answer(request, answer);
    });
    // A quit may wait for a run's engine, or end a process the kernel holds on to: a new launch
    // must not find this one's lock and socket meanwhile.
    QObject::connect(&shell, &vek::BackupApp::quitting, &instance, &vek::SingleInstance::stop);
    QTimer::singleShot(0, &shell, &vek::BackupApp::launched);
    // A --restore that found no instance to ask: this process is the instance now, and answers it.
    if (commandLine.remote && commandLine.remote->kind == vek::RemoteRequest::Kind::restore)
        QTimer::singleShot(0, &commands, [&commands, request = vek::requestLine(*commandLine.remote)] {
            commands.answer(request, vek::SingleInstance::Answer(nullptr));
        });
    return app.exec();
}
