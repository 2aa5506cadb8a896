// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/store/RunHistory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "core/engine/Fd.h"
#include "core/engine/ReservedNames.h"
#include "core/engine/UserDataDir.h"

namespace vek {

namespace {

int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Replaces the file in one step: a synced temporary file renamed over it, then the folder synced.
int replaceFile(int dirfd, const std::string& name, std::string_view bytes) {
    const std::string temp = reserved::newTempName();
    int fd = ::openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -errno;
    int result = writeAll(fd, bytes);
    if (result == 0 && ::fsync(fd) != 0) result = -errno;
    if (::close(fd) != 0 && result == 0) result = -errno;
    if (result == 0 && ::renameat(dirfd, temp.c_str(), dirfd, name.c_str()) != 0) result = -errno;
    if (result != 0) {
        ::unlinkat(dirfd, temp.c_str(), 0);
        return result;
    }
    ::fsync(dirfd);
    return 0;
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty()) out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

}  // namespace

RunHistory::RunHistory(std::filesystem::path folder, FileSystem& fs) : folder_(std::move(folder)), fs_(&fs) {
    Fd dir(openFolder(false));
    std::vector<std::string> names;
    if (!dir.valid() || fs_->listDirectory(dir.get(), names) != 0) return;
    for (const auto& name : names)
        if (reserved::isTempName(name)) ::unlinkat(dir.get(), name.c_str(), 0);
}

std::filesystem::path RunHistory::defaultFolder() {
    return xdgBaseDir("XDG_STATE_HOME", ".local/state") / "VekBackup" / "history";
}

std::filesystem::path RunHistory::runsPath(const Uuid& job) const { return folder_ / (job.toString() + ".jsonl"); }
std::filesystem::path RunHistory::marksPath(const Uuid& job) const { return folder_ / (job.toString() + ".json"); }

int RunHistory::openFolder(bool create) const {
    int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT || !create) return fd < 0 ? -errno : fd;
    // The reason it cannot be made says more than the absence that follows; a file in its place
    // answers ENOTDIR above and is left as it is.
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error) return -error.value();
    ::chmod(folder_.c_str(), 0700);
    fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? -errno : fd;
}

int RunHistory::append(const Uuid& job, const RunRecord& record) {
    const int opened = openFolder(true);
    if (opened < 0) return opened;
    Fd dir(opened);
    const std::string name = runsPath(job).filename().string();
    std::string line = encodeRunRecord(record) + "\n";

    std::string existing;
    const int read = fs_->readFile(dir.get(), name.c_str(), existing);
    if (read != 0 && read != -ENOENT) return read;
    const auto kept = lines(existing);
    if (kept.size() >= kMaxRuns) {
        // The newest runs and this one, in one step: the old file stays whole until the rename.
        std::string trimmed;
        for (std::size_t i = kept.size() - (kMaxRuns - 1); i < kept.size(); ++i) {
            trimmed.append(kept[i]);
            trimmed += '\n';
        }
        trimmed += line;
        return replaceFile(dir.get(), name, trimmed);
    }
    // A line cut short by a crash has no line break: the new line starts on a line of its own.
    if (!existing.empty() && existing.back() != '\n') line.insert(line.begin(), '\n');
    int fd = ::openat(dir.get(), name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -errno;
    int result = writeAll(fd, line);
    if (result == 0 && ::fsync(fd) != 0) result = -errno;
    if (::close(fd) != 0 && result == 0) result = -errno;
    if (read == -ENOENT) ::fsync(dir.get());  // the new file's name, too
    return result;
}

std::vector<RunRecord> RunHistory::runs(const Uuid& job) const {
    std::vector<RunRecord> out;
    Fd dir(openFolder(false));
    if (!dir.valid()) return out;
    std::string bytes;
    if (fs_->readFile(dir.get(), runsPath(job).filename().c_str(), bytes) != 0) return out;
    for (std::string_view line : lines(bytes))
        if (auto record = decodeRunRecord(line)) out.push_back(std::move(*record));
    return out;
}

void RunHistory::remove(const Uuid& job) {
    Fd dir(openFolder(false));
    if (!dir.valid()) return;
    ::unlinkat(dir.get(), runsPath(job).filename().c_str(), 0);
    ::unlinkat(dir.get(), marksPath(job).filename().c_str(), 0);
    ::fsync(dir.get());
}

RunHistory::Marks RunHistory::marks(const Uuid& job) const {
    Marks marks;
    Fd dir(openFolder(false));
    if (!dir.valid()) return marks;
    std::string bytes;
    if (fs_->readFile(dir.get(), marksPath(job).filename().c_str(), bytes) != 0) return marks;
    try {
        const auto in = nlohmann::json::parse(bytes);
        if (auto first = in.find("firstSeen"); first != in.end() && first->is_number())
            marks.firstSeen = fromSecondsSinceReference(first->get<double>());
        if (auto day = in.find("overdueNotified"); day != in.end() && day->is_string())
            marks.overdueNotifiedDay = day->get<std::string>();
        if (auto backup = in.find("lastBackup"); backup != in.end() && backup->is_number())
            marks.lastBackup = fromSecondsSinceReference(backup->get<double>());
    } catch (const nlohmann::json::exception&) {
        // A damaged file reads as no marks; the next save replaces it.
    }
    return marks;
}

bool RunHistory::saveMarks(const Uuid& job, const Marks& marks) {
    Fd dir(openFolder(true));
    if (!dir.valid()) return false;
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (marks.firstSeen) out["firstSeen"] = secondsSinceReference(*marks.firstSeen);
    if (!marks.overdueNotifiedDay.empty()) out["overdueNotified"] = marks.overdueNotifiedDay;
    if (marks.lastBackup) out["lastBackup"] = secondsSinceReference(*marks.lastBackup);
    return replaceFile(dir.get(), marksPath(job).filename().string(),
                       out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) == 0;
}

}  // namespace vek
