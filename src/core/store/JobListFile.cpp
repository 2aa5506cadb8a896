// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/store/JobListFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "core/base/ReservedNames.h"
#include "core/fs/ErrorText.h"
#include "core/fs/UserDataDir.h"
#include "core/lang/Translate.h"
#include "core/store/JobCodec.h"

namespace vek {

namespace {

// As many links as the kernel follows in one path before it calls it a loop.
constexpr int kMaxLinks = 40;

// Makes the folder and any missing folder above it, one level at a time relative to the one above.
// A failure is left for the save that follows to meet.
void makeFolder(FileSystem& fs, const std::filesystem::path& folder) {
    Fd at(fs, fs.openDirectory(AT_FDCWD, folder.is_absolute() ? "/" : ".", true));
    for (const auto& part : folder.relative_path()) {
        if (!at.valid()) return;
        if (part.empty() || part == ".") continue;
        (void)fs.makeDirectory(at.get(), part.c_str(), 0700);
        at = Fd(fs, fs.openDirectory(at.get(), part.c_str(), true));
    }
}

}  // namespace

JobListFile::JobListFile(const std::filesystem::path& dataDir, FileSystem& fs, Now now)
    : folder_(dataDir / "VekBackup"), fs_(fs), now_(std::move(now)) {
    makeFolder(fs_, folder_);
}

std::filesystem::path JobListFile::defaultDataDir() { return userDataDir(); }

std::string JobListFile::corruptName(TimePoint when) {
    // duration_cast truncates toward zero, dropping the fraction.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    return "jobs.corrupt-" + std::to_string(seconds) + ".json";
}

int JobListFile::locate(int folderFd, Place& place) {
    int own = fs_.openDirectory(folderFd, ".", true);
    if (own < 0) return own;
    place.folder = Fd(fs_, own);
    place.folderPath = folder_;
    place.name = fileName;
    place.throughLink = false;
    for (int links = 0;; ++links) {
        struct stat st {};
        if (fs_.stat(place.folder.get(), place.name.c_str(), st) != 0 || !S_ISLNK(st.st_mode)) return 0;
        if (links == kMaxLinks) return -ELOOP;
        std::string target;
        if (int r = fs_.readLink(place.folder.get(), place.name.c_str(), target); r != 0) return r;
        const std::filesystem::path next(target);
        std::string name = next.filename().string();
        if (name.empty() || name == "." || name == "..") return -EISDIR;
        // A relative target is read from the folder that holds the link, as the kernel reads it.
        const std::filesystem::path parent = next.parent_path();
        int fd = fs_.openDirectory(next.is_absolute() ? AT_FDCWD : place.folder.get(),
                                   parent.empty() ? "." : parent.c_str(), true);
        if (fd < 0) return fd;
        place.folder = Fd(fs_, fd);
        std::filesystem::path folderPath = next.is_absolute() ? parent : place.folderPath / parent;
        // Only for naming the file in messages, without the "../" a relative link brings in.
        place.folderPath = fs_.resolvePath(folderPath);
        place.name = std::move(name);
        place.throughLink = true;
    }
}

JobListFile::Loaded JobListFile::load() {
    Loaded loaded;
    int dir = fs_.openDirectory(AT_FDCWD, folder_.c_str(), true);
    if (dir < 0) return loaded;
    Fd folderFd(fs_, dir);
    removeLeftoverTemps(dir);

    Place place;
    const int located = locate(dir, place);
    // A link whose end does not exist (yet) is an absent list, like a missing file.
    if (located == -ENOENT || located == -ENOTDIR) return loaded;
    int read = located;
    std::string problem;  // the first thing wrong, for whoever wrote the file by hand
    if (located == 0) {
        if (place.throughLink) removeLeftoverTemps(place.folder.get());
        std::string bytes;
        read = fs_.readFile(place.folder.get(), place.name.c_str(), bytes);
        if (read == -ENOENT) return loaded;
        if (read == 0) {
            auto jobs = decodeJobList(bytes);
            if (jobs) {
                loaded.jobs = std::move(*jobs);
                return loaded;
            }
            const JobListProblem& found = jobs.error();
            problem = found.line > 0 ? L("dòng %d: %@", static_cast<std::int64_t>(found.line), found.text) : found.text;
        }
    }
    // The file system answers EINVAL for something other than a file (a folder, a device) in its place.
    if (problem.empty()) problem = read == -EINVAL ? L("đó không phải là một file") : errorText(-read);
    // A list that exists but cannot be read is handled like a damaged one: starting empty and saving
    // over it would lose every job it holds. A file read through a link is moved aside in its own
    // folder and the link stays; a link that leads to nothing readable is moved aside itself, so that
    // whatever it leads to is never touched.
    int asideFd = dir;
    std::filesystem::path asideFolder = folder_;
    std::string asideName = fileName;
    if (located == 0 && (!place.throughLink || read == 0)) {
        asideFd = place.folder.get();
        asideFolder = place.folderPath;
        asideName = place.name;
    }

    const std::string backupName = corruptName(now_());
    if (fs_.rename(asideFd, asideName.c_str(), asideFd, backupName.c_str()) == 0) {
        fs_.syncFileSystem(asideFd);
        loaded.message =
            L("Không đọc được danh sách việc sao lưu (%@). File cũ được giữ ở %@. Hãy sửa file đó rồi "
              "đặt lại chỗ cũ, hoặc thêm lại các việc sao lưu.",
              problem, (asideFolder / backupName).string());
    } else {
        // The damaged file is still the only copy of the user's jobs: a save would replace it.
        savesHeld_ = true;
        loaded.message =
            L("Không đọc được danh sách việc sao lưu ở %@ (%@) và cũng không chuyển được file này sang chỗ "
              "khác. File được giữ nguyên; các thay đổi sẽ không được lưu cho đến khi bạn chuyển hoặc "
              "xoá file này rồi mở lại VekBackup.",
              (asideFolder / asideName).string(), problem);
    }
    return loaded;
}

Expected<Done, JobListFile::SaveFailure> JobListFile::save(const std::vector<BackupJob>& jobs) {
    if (savesHeld_) return Unexpected(SaveFailure::held);
    std::string bytes;
    try {
        bytes = encodeJobList(jobs);
    } catch (const std::exception&) {
        return Unexpected(SaveFailure::unwritten);
    }
    // The folder may have been removed while the program ran; the list must still land somewhere.
    makeFolder(fs_, folder_);
    int dir = fs_.openDirectory(AT_FDCWD, folder_.c_str(), true);
    if (dir < 0) return Unexpected(SaveFailure::unwritten);
    Fd folderFd(fs_, dir);
    // Through a link, the file at its end is replaced in its own folder; no folder on the way is made.
    Place place;
    if (locate(dir, place) != 0) return Unexpected(SaveFailure::unwritten);
    if (fs_.writeFileAtomically(place.folder.get(), place.name.c_str(), bytes, 0644) != 0)
        return Unexpected(SaveFailure::unwritten);
    return Done{};
}

void JobListFile::removeLeftoverTemps(int folderFd) {
    // A save cut short (a crash, a power cut) leaves its temporary file behind; jobs.json itself is
    // whole either way.
    std::vector<std::string> names;
    if (fs_.listDirectory(folderFd, names) != 0) return;
    for (const auto& name : names) {
        if (!reserved::isTempName(name)) continue;
        struct stat st {};
        if (fs_.stat(folderFd, name.c_str(), st) == 0 && S_ISREG(st.st_mode)) fs_.remove(folderFd, name.c_str());
    }
}

}  // namespace vek
