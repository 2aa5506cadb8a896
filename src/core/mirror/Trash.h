// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "core/fs/FileSystem.h"
#include "core/job/BackupJob.h"
#include "core/job/BackupReport.h"

namespace vek {

// Moves items below one folder into the freedesktop.org Trash of their file system, restorable by
// any trash tool: the home Trash ($XDG_DATA_HOME/Trash) for the home Trash's file system, else the
// drive's own `$topdir/.Trash/$uid` or `$topdir/.Trash-$uid`.
//
// Each move starts from the folder's descriptor and opens the item's parent afresh, one component at
// a time and never through a link, then renames the item from that descriptor: a link planted in
// the folder meanwhile can make a move fail, never redirect it outside the folder. Nothing is held
// per item; only the few Trash folders in use stay open.
class Trash {
public:
    using Now = std::function<TimePoint()>;

    // `rootFd` (not owned) is the folder open at `rootPath`; `dataHome` is the user's data folder,
    // whose Trash serves the items on its file system.
    Trash(FileSystem& fs, int rootFd, const std::filesystem::path& rootPath, std::filesystem::path dataHome, uid_t uid,
          Now now = &Clock::now);
    Trash(const Trash&) = delete;
    Trash& operator=(const Trash&) = delete;

    enum class Outcome {
        moved,
        kept,     // this item could not be moved (gone, a link on its way, a name taken, an error)
        noTrash,  // its file system has no Trash the user may use, nor can one be made there
    };

    // Moves the item at `relative` (a path below the root, no "." or ".." in it) into the Trash, its
    // `.trashinfo` written first. Unless moved, the item stays where it is and nothing is left behind
    // in the Trash.
    Outcome move(const std::filesystem::path& relative);

    // The name an item takes in the Trash's `files` folder: its own with `suffix` (which makes it
    // unique), shortened where its record's name would be too long for a file system.
    static std::string nameInTrash(const std::string& name, const std::string& suffix);

    // The text of an item's `.trashinfo`: `path` is absolute or relative to the drive's top folder.
    static std::string infoText(const std::filesystem::path& path, TimePoint deletedAt);

private:
    // The open `files` and `info` folders of the Trash serving one file system.
    struct Place {
        Fd files;
        Fd info;
        bool home = false;
        std::filesystem::path topdir;  // a drive's top folder, for paths relative to it
        bool usable() const { return files.valid() && info.valid(); }
    };

    const Place& placeFor(int parentFd, dev_t device, const std::filesystem::path& parentPath);
    bool homeTrashDevice(dev_t& device);
    Place homePlace();
    Place drivePlace(int parentFd, const std::filesystem::path& parentPath);
    Fd openDriveTrash(int topFd);
    Fd openOwnFolder(int dirFd, const std::string& name);
    bool openFilesAndInfo(int trashFd, Place& place);
    Fd openOrMake(const std::filesystem::path& path, int depth = 0);

    FileSystem& fs_;
    int rootFd_;
    std::filesystem::path rootPath_;  // links resolved, as the Trash records it
    std::filesystem::path dataHome_;
    uid_t uid_;
    Now now_;
    std::map<dev_t, Place> places_;
};

// Counts the `files` of an item handed to the Trash in `report`, by what became of it.
void countTrashed(BackupReport& report, Trash::Outcome outcome, std::int64_t files);

}  // namespace vek
