// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/Uuid.h"
#include "core/fs/Fd.h"
#include "core/fs/FileSystem.h"
#include "core/job/FailedItem.h"
#include "core/restore/RestoreReport.h"

namespace vek {

struct Filled;

// One item to restore: a path below the copy folder, and which version (none: the current copy;
// else the run folder whose older version it is).
struct RestoreItem {
    std::string relativePath;
    std::optional<std::string> run;
};

// Copies files back out of a job's copy and its older versions, through the same rules as a backup:
// each file through a temporary file beside its place that takes its name in one step, with its
// modification time, permission bits and extended attributes, holes kept, nothing written through a
// link, each file's failure in the report and the restore going on. Never changes the copy or its
// versions, and never writes over anything: what stands in the way goes to the user's Trash (the
// desktop's, restorable from the file manager) first, or the restore takes another name.
class Restorer {
public:
    using IsCancelled = std::function<bool()>;
    // After each file written, with the files and bytes written so far.
    using Progress = std::function<void(std::int64_t files, std::int64_t bytes)>;

    // `copyFolder`: the job's copy; `sourceFolder`: the job's source, where "to its place" restores go;
    // `dataHome`: the user's data folder, whose Trash serves its file system; `owner`: the job whose
    // copy this is. Nothing is written into `sourceFolder` unless the copy folder's marker names
    // `owner` (none: never), so another job's copy found at this path (another drive mounted at the
    // same place, another computer's copy) can only be restored into a chosen folder.
    Restorer(FileSystem& fs, std::filesystem::path copyFolder, std::filesystem::path sourceFolder,
             std::filesystem::path dataHome, uid_t uid, std::optional<Uuid> owner = std::nullopt);

    // What restoring `item` to its place would do, told before anything happens.
    enum class InPlace {
        create,   // nothing is there
        same,     // the same file is there (same size, modification time and content): nothing to do
        replace,  // something else is there: it goes to the Trash first
    };
    InPlace lookInPlace(const RestoreItem& item) const;

    // Puts a file's version back at its path in the source, with its time and permission bits; what
    // is there and differs goes to the Trash first (a folder too: never merged into).
    RestoreReport toPlace(const RestoreItem& item, const Progress& progress = {}, const IsCancelled& isCancelled = {});

    // Copies files or whole folders (the copy's state, or a run's older version of a file) into
    // `folder`; a name already taken there gets " (2)", " (3)"… before its extension.
    RestoreReport into(const std::vector<RestoreItem>& items, const std::filesystem::path& folder,
                       const Progress& progress = {}, const IsCancelled& isCancelled = {});

    // The folder at `relativeFolder` ("" for the whole copy) as the run `run` found it in the source
    // (none: as the copy is now), written into a new folder `newName` beside the original in the
    // source (a name taken gets " (2)"…). Exactly the folders and files that run found, each file in
    // the state it had then, looked up by size and modification time among the copy and every run
    // folder; a file whose state the history no longer holds (thinned away, or never copied) is in
    // the report's failures, by name. A run folder from before runs listed what they found is read
    // as well as its versions allow: the older versions of later runs and the current copies not
    // changed since the run began.
    RestoreReport folderAsOf(std::string_view relativeFolder, const std::optional<std::string>& run,
                             const std::string& newName, const Progress& progress = {},
                             const IsCancelled& isCancelled = {});

    // Which version of the file at `relativePath` holds it as the run `run` found it: the item to
    // restore, or none when the run did not find it or the history no longer holds that state.
    std::optional<RestoreItem> asFound(std::string_view relativePath, const std::string& run) const;

private:
    // A version found in the copy: the folder that holds it, its name there and its attributes.
    struct Located {
        Fd dir;
        std::string leaf;
        std::string name;  // the name it takes when restored
        struct stat st {};
        int error = 0;
    };
    // What a folder restore writes: each file's path below the folder and the run folder it comes
    // from (none: the current copy), the folders made even when empty, and the permission bits of
    // the folders the copy has ("" for the folder itself).
    struct Plan {
        std::map<std::string, std::optional<std::string>> files;
        std::set<std::string> folders;
        std::map<std::string, mode_t> modes;
        std::map<std::string, struct timespec> times;  // a file's time as the run found it, where its copy's differs
        bool absent = false;                           // the folder is nowhere to be had: nothing is made for it
    };
    struct Run {
        RestoreReport report;
        const Progress* progress;
        const IsCancelled* isCancelled;
    };

    // Why nothing can be read from the copy (its folder is gone: the drive is not there), or, with
    // `forSource`, why nothing may be written into the source; none when the restore may go on.
    // Pins the copy folder found, so that every later read comes from that very folder.
    std::optional<std::string> refusal(bool forSource) const;
    Fd openBase(const std::optional<std::string>& run) const;
    bool writesIntoCopy(const std::filesystem::path& folder) const;
    Located locate(const RestoreItem& item) const;
    Fd openOrMakeFolders(int rootFd, std::string_view path) const;
    static std::string failureText(std::string_view relativePath, const Filled& written);
    int sameFile(int fromDir, const char* fromName, const struct stat& from, int toDir, const char* toName,
                 const struct stat& to) const;
    std::string makeNumberedFolder(int parentFd, std::string_view name, int& error) const;
    void writeFileNumbered(int fromDir, const char* fromName, const struct stat& st, int toDir, std::string_view name,
                           std::string_view shownPath, Run& run);
    static void countWritten(Run& run, std::int64_t bytes);
    Plan plan(std::string_view relativeFolder, const std::optional<std::string>& run, RestoreReport& report) const;
    // The plan from the list of what the run found; false when the run left no such list.
    bool planAsFound(std::string_view relativeFolder, const std::string& run, Plan& plan, RestoreReport& report) const;
    void writePlan(const Plan& plan, std::string_view relativeFolder, int newFolderFd, Run& run);

    FileSystem& fs_;
    std::filesystem::path copyFolder_;
    std::filesystem::path sourceFolder_;
    std::filesystem::path dataHome_;
    uid_t uid_;
    std::optional<Uuid> owner_;
    // The copy folder a restore checked, by device and inode: a drive swapped under the restore is
    // never read as if it were the one checked.
    mutable std::optional<std::pair<dev_t, ino_t>> pinned_;
};

}  // namespace vek
