// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <functional>

#include "app/model/DiskLooks.h"
#include "core/fs/MountTable.h"
#include "core/job/BackupJob.h"

class QObject;

namespace vek {

// The questions the window and the controller ask about a job's folders, each answered through
// DiskLooks, off the owner's thread: whether a destination is present, what is at a source, and
// whether a copy folder is a real folder to open.
class JobFolderLooks {
public:
    // `asks`: the drive is there but the job's copy is not (checkDrive's emptyDriveFolder and
    // otherDrive): only a run the user starts, and confirms, may write there.
    enum class State { unknown, present, absent, asks };
    enum class Source { unknown, absent, folder, other };

    // `mounts` must live as long as any look (the system's table lives for the whole process).
    explicit JobFolderLooks(const MountTable& mounts);

    DiskLooks& looks() { return looks_; }
    const DiskLooks& looks() const { return looks_; }

    // Whether the job's drive is there by the core's rule (checkDrive: the destination present, and,
    // for a copy made before, holding that copy or on the drive it was made on), as last answered.
    // Absent while its look is silent; unknown before the first answer.
    State destination(const BackupJob& job) const;
    // Looks again; `done` gets whether the drive is present (not when it asks), false when the look
    // is silent: only then may a run start by itself.
    void checkDestination(const BackupJob& job, QObject* context = nullptr,
                          std::function<void(bool present)> done = {});

    // What is at a source path, as last answered: absent by the same rule of presence as a
    // destination, and absent while the look is silent.
    Source source(const std::filesystem::path& path) const;
    void checkSource(const std::filesystem::path& path);

    // Whether the path is a real folder (not a file, not a link), as last answered; absent while the
    // look is silent.
    State realFolder(const std::filesystem::path& path) const;
    void checkRealFolder(const std::filesystem::path& path);

    // Calls `open` when the path is a real folder: not a file, not a link, answering in time.
    void whenRealFolder(const std::filesystem::path& path, QObject* context, std::function<void()> open);

private:
    DiskLooks looks_;
    const MountTable& mounts_;
};

}  // namespace vek
