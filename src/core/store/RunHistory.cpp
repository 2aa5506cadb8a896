// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/store/RunHistory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "core/base/ReservedNames.h"
#include "core/fs/UserDataDir.h"
#include "core/store/JsonFields.h"

namespace vek {

namespace {

// The history holds the user's file names: for the user alone.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

// Removes a file or a link of ours; a folder in its place was put there by hand and stays.
void removeFile(FileSystem& fs, int dirfd, const char* name) {
    struct stat st;
    if (fs.stat(dirfd, name, st) == 0 && !S_ISDIR(st.st_mode)) (void)fs.remove(dirfd, name);
}

// Opens the folder, making it and any missing folder above it first, one level at a time from the
// one above (links followed: the user may keep the state folder elsewhere). -errno of the first
// level that can be neither opened nor made.
Fd makeFolders(FileSystem& fs, const std::filesystem::path& folder) {
    Fd at(fs, fs.openDirectory(AT_FDCWD, folder.is_absolute() ? "/" : ".", true));
    for (const auto& part : folder.relative_path()) {
        if (!at.valid()) return at;
        if (part.empty() || part == ".") continue;
        Fd next(fs, fs.openDirectory(at.get(), part.c_str(), true));
        if (next.error() == -ENOENT) {
            const int made = fs.makeDirectory(at.get(), part.c_str(), 0777);
            next = Fd(fs, made == 0 || made == -EEXIST ? fs.openDirectory(at.get(), part.c_str(), true) : made);
        }
        at = std::move(next);
    }
    return at;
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
    Fd dir = openFolder(false);
    std::vector<std::string> names;
    if (!dir.valid() || fs_->listDirectory(dir.get(), names) != 0) return;
    for (const auto& name : names)
        if (reserved::isTempName(name)) removeFile(*fs_, dir.get(), name.c_str());
}

std::filesystem::path RunHistory::defaultFolder() {
    return xdgBaseDir("XDG_STATE_HOME", ".local/state") / "VekBackup" / "history";
}

std::filesystem::path RunHistory::runsPath(const Uuid& job) const { return folder_ / (job.toString() + ".jsonl"); }
std::filesystem::path RunHistory::marksPath(const Uuid& job) const { return folder_ / (job.toString() + ".json"); }

Fd RunHistory::openFolder(bool create) const {
    Fd dir(*fs_, fs_->openDirectory(AT_FDCWD, folder_.c_str(), true));
    if (dir.error() != -ENOENT || !create) return dir;
    // The reason it cannot be made says more than the absence that follows; a file in its place
    // answers ENOTDIR above and is left as it is.
    dir = makeFolders(*fs_, folder_);
    if (dir.valid()) (void)fs_->setPermissions(dir.get(), kFolderMode);
    return dir;
}

int RunHistory::append(const Uuid& job, const RunRecord& record) {
    Fd dir = openFolder(true);
    if (!dir.valid()) return dir.error();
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
        return fs_->writeFileAtomically(dir.get(), name.c_str(), trimmed, kFileMode);
    }
    // A line cut short by a crash has no line break: the new line starts on a line of its own.
    if (!existing.empty() && existing.back() != '\n') line.insert(line.begin(), '\n');
    const int result = fs_->appendFile(dir.get(), name.c_str(), line, kFileMode);
    if (read == -ENOENT) (void)fs_->syncFile(dir.get());  // the new file's name, too
    return result;
}

std::vector<RunRecord> RunHistory::runs(const Uuid& job) const {
    std::vector<RunRecord> out;
    Fd dir = openFolder(false);
    if (!dir.valid()) return out;
    std::string bytes;
    if (fs_->readFile(dir.get(), runsPath(job).filename().c_str(), bytes) != 0) return out;
    for (std::string_view line : lines(bytes))
        if (auto record = decodeRunRecord(line)) out.push_back(std::move(*record));
    return out;
}

void RunHistory::remove(const Uuid& job) {
    Fd dir = openFolder(false);
    if (!dir.valid()) return;
    removeFile(*fs_, dir.get(), runsPath(job).filename().c_str());
    removeFile(*fs_, dir.get(), marksPath(job).filename().c_str());
    (void)fs_->syncFile(dir.get());
}

RunHistory::Marks RunHistory::marks(const Uuid& job) const {
    Marks marks;
    Fd dir = openFolder(false);
    if (!dir.valid()) return marks;
    std::string bytes;
    if (fs_->readFile(dir.get(), marksPath(job).filename().c_str(), bytes) != 0) return marks;
    // A damaged file, or a damaged value in it, reads as no mark; the next save replaces it.
    const auto in = parseJson(bytes);
    if (!in) return marks;
    if (const auto* first = optionalMember(*in, "firstSeen"))
        if (auto seconds = readNumber(*first, "firstSeen")) marks.firstSeen = fromSecondsSinceReference(*seconds);
    if (const auto* day = optionalMember(*in, "overdueNotified"))
        if (auto text = readString(*day, "overdueNotified")) marks.overdueNotifiedDay = std::move(*text);
    if (const auto* backup = optionalMember(*in, "lastBackup"))
        if (auto seconds = readNumber(*backup, "lastBackup")) marks.lastBackup = fromSecondsSinceReference(*seconds);
    return marks;
}

bool RunHistory::saveMarks(const Uuid& job, const Marks& marks) {
    Fd dir = openFolder(true);
    if (!dir.valid()) return false;
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (marks.firstSeen) out["firstSeen"] = secondsSinceReference(*marks.firstSeen);
    if (!marks.overdueNotifiedDay.empty()) out["overdueNotified"] = marks.overdueNotifiedDay;
    if (marks.lastBackup) out["lastBackup"] = secondsSinceReference(*marks.lastBackup);
    return fs_->writeFileAtomically(dir.get(), marksPath(job).filename().c_str(),
                                    out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
                                    kFileMode) == 0;
}

}  // namespace vek
