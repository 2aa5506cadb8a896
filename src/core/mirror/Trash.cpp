// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/mirror/Trash.h"

#include <fcntl.h>
#include <linux/magic.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/base/PercentEncoding.h"
#include "core/base/Uuid.h"

namespace vek {

namespace {

// Levels climbed at most from an item's folder to the top folder of its drive.
constexpr int kClimbLimit = 4096;
// Names tried for an item whose name the Trash already holds: "name.2" to "name.100", then a few
// random ones, so a Trash full of one name never makes a move loop for long.
constexpr int kNumberedNames = 100;
constexpr int kRandomNames = 10;

// A Trash in memory is gone at the next unmount or restart: the user could not restore from it, so
// a drive of that kind has none and its items stay.
bool vanishesWithTheMount(const struct statfs& st) { return st.f_type == TMPFS_MAGIC || st.f_type == RAMFS_MAGIC; }

// A number with leading zeros up to `width` digits; no locale is consulted.
void appendPadded(std::string& out, int value, int width) {
    char digits[16];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    const auto length = static_cast<int>(end - digits);
    if (ec == std::errc() && length < width) out.append(static_cast<std::size_t>(width - length), '0');
    out.append(digits, end);
}

}  // namespace

Trash::Trash(FileSystem& fs, int rootFd, const std::filesystem::path& rootPath, std::filesystem::path dataHome,
             uid_t uid, Now now)
    : fs_(fs), rootFd_(rootFd), dataHome_(std::move(dataHome)), uid_(uid), now_(std::move(now)) {
    // Trash tools match and restore by the real path.
    rootPath_ = fs_.resolvePath(rootPath);
}

std::string Trash::infoText(const std::filesystem::path& path, TimePoint deletedAt) {
    const std::time_t t = Clock::to_time_t(deletedAt);
    struct tm local {};
    ::localtime_r(&t, &local);
    std::string text = "[Trash Info]\nPath=" + percentEncoded(path.string(), "/") + "\nDeletionDate=";
    appendPadded(text, local.tm_year + 1900, 4);
    text += '-';
    appendPadded(text, local.tm_mon + 1, 2);
    text += '-';
    appendPadded(text, local.tm_mday, 2);
    text += 'T';
    appendPadded(text, local.tm_hour, 2);
    text += ':';
    appendPadded(text, local.tm_min, 2);
    text += ':';
    appendPadded(text, local.tm_sec, 2);
    text += '\n';
    return text;
}

std::string Trash::nameInTrash(const std::string& name, const std::string& suffix) {
    // The item's record is its Trash name and ".trashinfo": with a long name (82 Vietnamese letters are
    // 246 bytes) that is more than a file system takes. Only the Trash name is shortened, at the start
    // of a character, and marked; the record's Path still holds the name in full.
    constexpr std::size_t kLongest = 255 - std::string_view(".trashinfo").size();
    if (name.size() + suffix.size() <= kLongest) return name + suffix;
    std::size_t keep = kLongest - suffix.size() - 1;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return name.substr(0, keep) + "~" + suffix;
}

Trash::Outcome Trash::move(const std::filesystem::path& relative) {
    std::vector<std::string> parts;
    for (const auto& part : relative) {
        std::string text = part.string();
        if (text.empty() || text == "." || text == ".." || text.find('/') != std::string::npos) return Outcome::kept;
        parts.push_back(std::move(text));
    }
    if (parts.empty()) return Outcome::kept;

    // The item's folder, opened afresh from the root one component at a time: a component that is a
    // link (or no longer a folder) ends the move here.
    int parent = rootFd_;
    Fd owned;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        Fd next(fs_, fs_.openDirectory(parent, parts[i].c_str(), false));
        if (!next.valid()) return Outcome::kept;
        owned = std::move(next);
        parent = owned.get();
    }

    struct stat folder;
    if (fs_.stat(parent, "", folder) != 0) return Outcome::kept;
    const std::filesystem::path itemPath = rootPath_ / relative;
    const Place& place = placeFor(parent, folder.st_dev, itemPath.parent_path());
    if (!place.usable()) return Outcome::noTrash;

    std::filesystem::path recorded = itemPath;
    if (!place.home) {
        std::filesystem::path below = itemPath.lexically_relative(place.topdir);
        if (!below.empty() && *below.begin() != "..") recorded = below;
    }
    const std::string info = infoText(recorded, now_());

    // The .trashinfo first, under a name no other item holds; the item follows under the same name.
    const std::string& name = parts.back();
    for (int attempt = 0; attempt < kNumberedNames + kRandomNames; ++attempt) {
        const std::string trashName = nameInTrash(name, attempt == 0               ? std::string()
                                                        : attempt < kNumberedNames ? "." + std::to_string(attempt + 1)
                                                                                   : "." + Uuid::random().toString());
        const std::string infoName = trashName + ".trashinfo";
        const int written = fs_.writeNewFile(place.info.get(), infoName.c_str(), info, 0600);
        if (written == -EEXIST) continue;
        if (written != 0) return Outcome::kept;
        const int moved = fs_.moveToTrash(parent, name.c_str(), place.files.get(), trashName.c_str());
        if (moved == 0) return Outcome::moved;
        (void)fs_.remove(place.info.get(), infoName.c_str());
        if (moved != -EEXIST) return Outcome::kept;
    }
    return Outcome::kept;
}

const Trash::Place& Trash::placeFor(int parentFd, dev_t device, const std::filesystem::path& parentPath) {
    if (auto it = places_.find(device); it != places_.end()) return it->second;
    dev_t home = 0;
    Place place = homeTrashDevice(home) && home == device ? homePlace() : drivePlace(parentFd, parentPath);
    return places_.emplace(device, std::move(place)).first->second;
}

// The file system of the home Trash, or of the nearest folder above it while it does not exist yet.
bool Trash::homeTrashDevice(dev_t& device) {
    if (!dataHome_.is_absolute()) return false;
    std::filesystem::path path = (dataHome_ / "Trash").lexically_normal();
    for (;;) {
        if (Fd fd(fs_, fs_.openDirectory(AT_FDCWD, path.c_str(), true)); fd.valid()) {
            struct stat st;
            const bool known = fs_.stat(fd.get(), "", st) == 0;
            if (known) device = st.st_dev;
            return known;
        }
        if (!path.has_relative_path()) return false;
        path = path.parent_path();
    }
}

Trash::Place Trash::homePlace() {
    Place place;
    place.home = true;
    if (Fd trash = openOrMake((dataHome_ / "Trash").lexically_normal()); trash.valid())
        openFilesAndInfo(trash.get(), place);
    return place;
}

// The user's data folder is theirs to arrange, links included; only missing folders are made.
Fd Trash::openOrMake(const std::filesystem::path& path, int depth) {
    Fd fd(fs_, fs_.openDirectory(AT_FDCWD, path.c_str(), true));
    if (fd.error() != -ENOENT || depth > 64 || !path.has_relative_path()) return fd;
    Fd parent = openOrMake(path.parent_path(), depth + 1);
    if (!parent.valid()) return parent;
    const std::string name = path.filename().string();
    int made = fs_.makeDirectory(parent.get(), name.c_str(), 0700);
    return Fd(fs_, made == 0 || made == -EEXIST ? fs_.openDirectory(parent.get(), name.c_str(), true) : made);
}

Trash::Place Trash::drivePlace(int parentFd, const std::filesystem::path& parentPath) {
    Place place;
    // Up by ".." from the item's folder until the file system changes: that folder is the drive's top.
    Fd current(fs_, fs_.openDirectory(parentFd, ".", false));
    if (!current.valid()) return place;
    std::filesystem::path top = parentPath;
    struct stat self, up;
    bool found = false;
    for (int level = 0;
         level < kClimbLimit && fs_.stat(current.get(), "", self) == 0 && fs_.stat(current.get(), "..", up) == 0;
         ++level) {
        if (up.st_dev != self.st_dev || up.st_ino == self.st_ino) {
            found = true;
            break;
        }
        Fd next(fs_, fs_.openDirectory(current.get(), "..", false));
        current = std::move(next);
        if (!current.valid()) return place;
        top = top.parent_path();
    }
    struct statfs kind;
    if (!found || fs_.statFileSystem(current.get(), kind) != 0 || vanishesWithTheMount(kind)) return place;
    place.topdir = top;
    Fd trash = openDriveTrash(current.get());
    (void)current.close();
    if (trash.valid()) openFilesAndInfo(trash.get(), place);
    return place;
}

// `$topdir/.Trash/$uid` when the administrator made `.Trash` a real folder with the sticky bit, else
// `$topdir/.Trash-$uid`.
Fd Trash::openDriveTrash(int topFd) {
    const std::string uid = std::to_string(uid_);
    if (Fd shared(fs_, fs_.openDirectory(topFd, ".Trash", false)); shared.valid()) {
        struct stat st;
        Fd own = fs_.stat(shared.get(), "", st) == 0 && (st.st_mode & S_ISVTX) ? openOwnFolder(shared.get(), uid)
                                                                               : Fd(fs_, -EPERM);
        if (own.valid()) return own;
    }
    return openOwnFolder(topFd, ".Trash-" + uid);
}

// A folder of ours, made private when missing; a link or a folder of someone else is refused.
Fd Trash::openOwnFolder(int dirFd, const std::string& name) {
    int made = fs_.makeDirectory(dirFd, name.c_str(), 0700);
    if (made != 0 && made != -EEXIST) return Fd(fs_, made);
    Fd fd(fs_, fs_.openDirectory(dirFd, name.c_str(), false));
    if (!fd.valid()) return fd;
    struct stat st;
    if (fs_.stat(fd.get(), "", st) != 0 || st.st_uid != uid_) {
        // Made just now and not ours after all (sshfs without idmap shows the server's user): not left behind.
        (void)fd.close();
        if (made == 0) (void)fs_.remove(dirFd, name.c_str());
        return Fd(fs_, -EPERM);
    }
    return fd;
}

bool Trash::openFilesAndInfo(int trashFd, Place& place) {
    Fd* slots[] = {&place.files, &place.info};
    const char* names[] = {"files", "info"};
    for (int i = 0; i < 2; ++i) {
        int made = fs_.makeDirectory(trashFd, names[i], 0700);
        Fd fd(fs_, made == 0 || made == -EEXIST ? fs_.openDirectory(trashFd, names[i], false) : made);
        if (!fd.valid()) {
            place.files = Fd();
            place.info = Fd();
            return false;
        }
        *slots[i] = std::move(fd);
    }
    return true;
}

void countTrashed(BackupReport& report, Trash::Outcome outcome, std::int64_t files) {
    if (outcome == Trash::Outcome::moved) {
        report.removed += files;
        return;
    }
    report.keptNotTrashed += files;
    if (outcome == Trash::Outcome::noTrash) report.keptNoTrash += files;
}

}  // namespace vek
