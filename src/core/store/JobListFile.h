// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/Expected.h"
#include "core/fs/FileSystem.h"
#include "core/fs/PosixFileSystem.h"
#include "core/job/BackupJob.h"

namespace vek {

// The file that keeps the job list across runs of the program: <data dir>/VekBackup/jobs.json.
// Every save replaces the whole file in one step, so after any crash the file holds either the
// list before or the list after that save, never a mixture.
//
// jobs.json may be a symbolic link (dotfile managers link it in from a repository): the list is read
// through the link and saved by replacing the file at the link's end in that file's own folder, so
// the link stays. A link whose end does not exist counts as an absent list; a save then creates the
// file the link names when that file's folder exists, and fails when it does not, without touching
// the link. A link that loops, or leads to something other than a file, cannot be read as the list:
// the link itself is moved aside as a damaged list is, and the data it leads to is left alone.
class JobListFile {
public:
    using Now = std::function<TimePoint()>;

    struct Loaded {
        std::vector<BackupJob> jobs;
        std::optional<std::string> message;  // translated; for the user when the file was damaged
    };

    // Fixes the location below `dataDir` and creates the folder; a failure to create it is ignored
    // (loading then finds nothing and saves fail quietly). `now` names a damaged file moved aside.
    explicit JobListFile(
        const std::filesystem::path& dataDir, FileSystem& fs = systemFileSystem(),
        Now now = [] { return Clock::now(); });

    // $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
    static std::filesystem::path defaultDataDir();

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path path() const { return folder_ / fileName; }

    // An absent file gives an empty list and no message. A file that cannot be read or is not a valid
    // list is moved aside to "jobs.corrupt-<seconds since 1970>.json" and reported; when it cannot
    // be moved, it stays where it is and every later save is held back so it is never overwritten.
    Loaded load();

    // Why a save wrote nothing.
    enum class SaveFailure {
        held,      // a damaged file could not be moved aside and must not be overwritten
        unwritten  // the list could not be encoded, or its file not reached or written
    };
    // Writes the whole list, or says why nothing was written.
    Expected<Done, SaveFailure> save(const std::vector<BackupJob>& jobs);

    // True after a damaged file could not be moved aside.
    bool savesHeld() const { return savesHeld_; }

    static constexpr const char* fileName = "jobs.json";
    static std::string corruptName(TimePoint when);

private:
    // Where the list's bytes are: the folder that holds the entry (open) and the entry's name.
    struct Place {
        Fd folder;
        std::filesystem::path folderPath;
        std::string name;
        bool throughLink = false;
        std::filesystem::path path() const { return folderPath / name; }
    };
    // Follows jobs.json through any symbolic links from our folder (`folderFd`). 0 with the place, or
    // -errno: -ENOENT or -ENOTDIR when a folder on the way does not exist, -ELOOP for a loop, any
    // other when the way cannot be followed.
    int locate(int folderFd, Place& place);
    void removeLeftoverTemps(int folderFd);

    std::filesystem::path folder_;
    FileSystem& fs_;
    Now now_;
    bool savesHeld_ = false;
};

}  // namespace vek
