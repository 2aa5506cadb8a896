// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <string>

#include "app/platform/SingleInstance.h"
#include "core/base/Uuid.h"

namespace vek {

class BackupController;
class JobHistory;

// Answers the command line of a later launch (vekbackup --status, --run, --restore) in the running
// instance. A request is one line of JSON: {"do":"status"}, {"do":"run","job":NAME-OR-ID,"wait":BOOL}
// or {"do":"restore","path":PATH,"deleted":BOOL} (names and paths as base64 of their bytes); each answer line is JSON
// too (see CommandClient, which prints them). Needs no window: the app answers also when it runs without one.
class RemoteCommands : public QObject {
    Q_OBJECT

public:
    // Opens the restore window of the job at a path below its source (or its copy folder).
    // With `deletedOnly`, a folder's deleted files are listed.
    using OpenRestore =
        std::function<void(const Uuid& job, const std::string& relative, bool folder, bool deletedOnly)>;
    // Opens the restore window of a copy folder no job here names, at a path below it.
    using OpenCopy =
        std::function<void(const std::filesystem::path& copyFolder, const std::string& relative, bool folder)>;
    // Shows a problem of a request in the window, for one made from a file manager with no terminal.
    using Tell = std::function<void(const QString& problem)>;

    RemoteCommands(BackupController& controller, JobHistory* history, OpenRestore openRestore, OpenCopy openCopy,
                   Tell tell, QObject* parent = nullptr);

    void answer(const QByteArray& request, const SingleInstance::Answer& answer);

private:
    void status(const SingleInstance::Answer& answer);
    void run(const QByteArray& job, bool wait, const SingleInstance::Answer& answer);
    void restore(const QByteArray& path, bool deletedOnly, const SingleInstance::Answer& answer);

    BackupController& controller_;
    JobHistory* history_;
    OpenRestore openRestore_;
    OpenCopy openCopy_;
    Tell tell_;
};

}  // namespace vek
