// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <filesystem>
#include <vector>

#include "app/model/OffThread.h"
#include "core/fs/FileSystem.h"
#include "core/job/BackupJob.h"
#include "core/leaveout/LeaveOut.h"
#include "core/mirror/Mirror.h"
#include "core/mirror/TrashOwner.h"

namespace vek {

class BackupController;

// What patterns just added to a job's list leave out that its copy holds already (copies made by
// the runs before): looked for away from the window's thread, then offered for the Trash in a
// question named "leftOutInCopy" (buttons "moveToTrash", "keepInCopy"); nothing is asked when the
// copy holds none, or cannot be read. Nothing is taken out while the job runs. Goes once done.
class LeftOutInCopyOffer : public QObject {
    Q_OBJECT

public:
    LeftOutInCopyOffer(BackupController& controller, BackupJob job, LeaveOut added, FileSystem* files,
                       TrashOwner trashOwner, QObject* owner);

Q_SIGNALS:
    // The copy was looked through and, when asked, the answer carried out.
    void finished();

private:
    void ask(std::vector<Mirror::Extra> items);
    void done();

    BackupController& controller_;
    BackupJob job_;
    FileSystem* files_;
    TrashOwner trashOwner_;
    OffThread<std::vector<Mirror::Extra>> looking_{this};
    OffThread<std::size_t> moving_{this};
};

// Starts the offer for `added`, owned by `owner` (a window, whose child the question is, or any object).
LeftOutInCopyOffer* offerToTrash(BackupController& controller, const BackupJob& job, LeaveOut added, FileSystem* files,
                                 TrashOwner trashOwner, QObject* owner);

}  // namespace vek
