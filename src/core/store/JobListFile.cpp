#include "store/JobListFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "engine/ReservedNames.h"
#include "engine/UserDataDir.h"
#include "lang/Translate.h"
#include "store/JobCodec.h"

namespace vek {

namespace {

void makeFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
}

}  // namespace

JobListFile::JobListFile(const std::filesystem::path& dataDir, FileSystem& fs, Now now)
    : folder_(dataDir / "VekBackup"), fs_(fs), now_(std::move(now)) {
    makeFolder(folder_);
}

std::filesystem::path JobListFile::defaultDataDir() { return userDataDir(); }

std::string JobListFile::corruptName(TimePoint when) {
    // duration_cast truncates toward zero, dropping the fraction.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    return "jobs.corrupt-" + std::to_string(seconds) + ".json";
}

JobListFile::Loaded JobListFile::load() {
    Loaded loaded;
    int dir = fs_.openDirectory(AT_FDCWD, folder_.c_str(), true);
    if (dir < 0) return loaded;
    Fd folderFd(dir);
    removeLeftoverTemps(dir);

    std::string bytes;
    const int read = fs_.readFile(dir, fileName, bytes);
    if (read == -ENOENT) return loaded;
    if (read == 0) {
        if (auto jobs = decodeJobList(bytes)) {
            loaded.jobs = std::move(*jobs);
            return loaded;
        }
    }
    // A list that exists but cannot be read is handled like a damaged one: starting empty and saving
    // over it would lose every job it holds.

    const std::string backupName = corruptName(now_());
    if (fs_.rename(dir, fileName, dir, backupName.c_str()) == 0) {
        fs_.syncFileSystem(dir);
        loaded.message = L("Không đọc được danh sách việc sao lưu. File cũ được giữ ở %@. Hãy thêm lại các việc sao lưu.",
                           (folder_ / backupName).string());
    } else {
        // The damaged file is still the only copy of the user's jobs: a save would replace it.
        savesHeld_ = true;
        loaded.message = L("Không đọc được danh sách việc sao lưu ở %@ và cũng không chuyển được file này sang chỗ "
                           "khác. File được giữ nguyên; các thay đổi sẽ không được lưu cho đến khi bạn chuyển hoặc "
                           "xoá file này rồi mở lại VekBackup.",
                           path().string());
    }
    return loaded;
}

bool JobListFile::save(const std::vector<BackupJob>& jobs) {
    if (savesHeld_) return false;
    std::string bytes;
    try {
        bytes = encodeJobList(jobs);
    } catch (const std::exception&) {
        return false;
    }
    // The folder may have been removed while the program ran; the list must still land somewhere.
    makeFolder(folder_);
    int dir = fs_.openDirectory(AT_FDCWD, folder_.c_str(), true);
    if (dir < 0) return false;
    Fd folderFd(dir);
    return fs_.writeFileAtomically(dir, fileName, bytes) == 0;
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
