// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/restore/RestoreLeftovers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/ReservedNames.h"
#include "core/base/Uuid.h"
#include "core/fs/Fd.h"

namespace vek {

namespace {

// Deep enough for any folder a person restores; a loop of bind mounts ends here.
constexpr int kDepthLimit = 256;

void removeTemps(FileSystem& fs, int dirFd, bool tree, int depth) {
    std::vector<std::string> names;
    if (fs.listDirectory(dirFd, names) != 0) return;
    for (const auto& name : names) {
        struct stat st;
        if (fs.stat(dirFd, name.c_str(), st) != 0) continue;
        if (reserved::isTempName(name) && S_ISREG(st.st_mode)) {
            (void)fs.remove(dirFd, name.c_str());
        } else if (tree && S_ISDIR(st.st_mode) && depth < kDepthLimit) {
            Fd inner(fs, fs.openDirectory(dirFd, name.c_str(), false));
            if (inner.valid()) removeTemps(fs, inner.get(), tree, depth + 1);
        }
    }
}

// Lines "t|d <length> <path>\n": a path may hold a line break.
void cleanEntry(FileSystem& fs, std::string_view text) {
    while (text.size() > 2) {
        const bool tree = text[0] == 't';
        if ((text[0] != 't' && text[0] != 'd') || text[1] != ' ') return;
        text.remove_prefix(2);
        std::size_t length = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
        if (error != std::errc() || end == text.data() + text.size() || *end != ' ') return;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
        if (text.size() < length + 1 || text[length] != '\n') return;
        const std::string path(text.substr(0, length));
        text.remove_prefix(length + 1);
        if (path.empty() || path.front() != '/') continue;
        Fd folder(fs, fs.openDirectory(AT_FDCWD, path.c_str(), true));
        if (folder.valid()) removeTemps(fs, folder.get(), tree, 0);
    }
}

}  // namespace

std::filesystem::path RestoreLeftovers::folderOf(const std::filesystem::path& dataHome) {
    return dataHome / "VekBackup" / "restoring";
}

RestoreLeftovers::RestoreLeftovers(FileSystem& fs, std::filesystem::path dataHome)
    : fs_(fs), dataHome_(std::move(dataHome)) {}

RestoreLeftovers::~RestoreLeftovers() {
    if (fd_ < 0) return;
    ::unlink(entry_.c_str());
    ::close(fd_);
}

void RestoreLeftovers::writingIn(const std::filesystem::path& folder, bool tree) {
    if (dataHome_.empty()) return;
    if (fd_ < 0) {
        std::error_code ignored;
        std::filesystem::create_directories(folderOf(dataHome_), ignored);
        entry_ = folderOf(dataHome_) / Uuid::random().toString();
        // Locked under a name the clean-up passes over, then given its own: never seen unlocked.
        const std::filesystem::path making = entry_.string() + ".new";
        fd_ = ::open(making.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Held while this restore runs, and let go by the system when it dies.
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0 || ::rename(making.c_str(), entry_.c_str()) != 0) {
            if (fd_ >= 0) {
                ::unlink(making.c_str());
                ::close(fd_);
            }
            fd_ = -1;
            return;
        }
    }
    const std::string path = std::filesystem::absolute(folder).lexically_normal().string();
    const std::string line = std::string(tree ? "t " : "d ") + std::to_string(path.size()) + ' ' + path + '\n';
    // Written through before any temporary file is: a stop right after leaves it listed.
    if (::write(fd_, line.data(), line.size()) == static_cast<ssize_t>(line.size())) (void)::fdatasync(fd_);
}

void RestoreLeftovers::clean(FileSystem& fs, const std::filesystem::path& dataHome) {
    if (dataHome.empty()) return;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folderOf(dataHome), error)) {
        if (!Uuid::isValidText(item.path().filename().string())) continue;
        const int fd = ::open(item.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // A restore still running holds its entry: its files are its own.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(got));
        cleanEntry(fs, text);
        ::unlink(item.path().c_str());
        ::close(fd);
    }
}

}  // namespace vek
