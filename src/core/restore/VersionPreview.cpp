// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/restore/VersionPreview.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "core/base/ReservedNames.h"
#include "core/fs/Fd.h"

namespace vek {

namespace {

// The folder that holds the version's file, opened through folders only, and the file's name.
struct Place {
    Fd folder;
    std::string name;
};

// With a run given, the versions folder and the run's name are put before the relative path, so
// one loop serves both the current copy and older versions. Run "r1" and "a/b.txt" give four
// parts: the versions folder, "r1" and "a" are opened in turn, and "b.txt" is returned as the
// name, not yet looked at.
Expected<Place, int> placeOf(FileSystem& fs, const std::filesystem::path& root, const std::string& relativePath,
                             const std::optional<std::string>& run) {
    std::vector<std::string> parts;
    if (run) {
        parts.emplace_back(reserved::versionsName);
        parts.push_back(*run);
    }
    std::size_t from = 0;
    // The bound is inclusive so that an empty path, or one ending in "/", still yields a last
    // empty part: "a/" gives "a" and "", and the check below refuses it.
    while (from <= relativePath.size()) {
        const auto slash = relativePath.find('/', from);
        parts.push_back(relativePath.substr(from, slash - from));
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    for (const std::string& part : parts)
        if (part.empty() || part == "." || part == "..") return Unexpected(-EINVAL);
    // The root itself may be reached through a link (a source folder may be one); nothing below it.
    Fd folder(fs, fs.openDirectory(AT_FDCWD, root.c_str(), true));
    if (!folder.valid()) return Unexpected(folder.error());
    // Stops before the last part, which is the file's name. Each folder is opened relative to the
    // one before it.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        Fd next(fs, fs.openDirectory(folder.get(), parts[i].c_str(), false));
        if (!next.valid()) return Unexpected(next.error());
        folder = std::move(next);
    }
    return Place{std::move(folder), parts.back()};
}

// Takes the place by value, so the folder stays open for both the stat and the read.
Expected<std::string, int> readWhole(FileSystem& fs, Place place, std::int64_t limit) {
    struct stat st;
    if (int r = fs.stat(place.folder.get(), place.name.c_str(), st); r != 0) return Unexpected(r);
    if (!S_ISREG(st.st_mode)) return Unexpected(-EINVAL);
    if (st.st_size > limit) return Unexpected(-EFBIG);
    std::string bytes;
    if (int r = fs.readFile(place.folder.get(), place.name.c_str(), bytes); r != 0) return Unexpected(r);
    // The file may have grown since its size was read, so the limit is checked again on what was
    // actually read.
    if (static_cast<std::int64_t>(bytes.size()) > limit) return Unexpected(-EFBIG);
    return bytes;
}

}  // namespace

Expected<std::filesystem::path, int> copyForPreview(FileSystem& fs, const std::filesystem::path& copyFolder,
                                                    const RestoreItem& item, const std::filesystem::path& folder) {
    auto place = placeOf(fs, copyFolder, item.relativePath, item.run);
    if (!place) return Unexpected(place.error());
    struct stat st;
    Fd from(fs, fs.openForReadingWithStat(place->folder.get(), place->name.c_str(), st));
    if (!from.valid()) return Unexpected(from.error());
    if (!S_ISREG(st.st_mode)) return Unexpected(-EINVAL);
    Fd into(fs, fs.openDirectory(AT_FDCWD, folder.c_str(), false));
    if (!into.valid()) return Unexpected(into.error());
    // A name of its own for each look: the same file looked at twice, or two of the same name.
    std::string name = place->name;
    int to = -EEXIST;
    // The first try uses the plain name, then "2-a.txt", "3-a.txt" and so on up to "998-a.txt".
    // The number goes in front, which leaves the extension as it was. Any error but -EEXIST ends
    // the loop at once, and when every name is taken the -EEXIST itself is returned.
    for (int n = 2; to == -EEXIST && n < 1000; ++n) {
        to = fs.createExclusive(into.get(), name.c_str(), 0600);
        if (to == -EEXIST) name = std::to_string(n) + "-" + place->name;
    }
    if (to < 0) return Unexpected(to);
    Fd written(fs, to);
    int r = fs.copyContent(from.get(), written.get(), st.st_size);
    // The times are set after the content because writing would change them again. The mode comes
    // last, and each step runs only if those before it succeeded.
    if (r == 0) r = fs.setTimes(written.get(), st.st_atim, st.st_mtim);
    if (r == 0) r = fs.setPermissions(written.get(), 0400);
    // The descriptor is given up to an explicit close so that an error reported at closing also
    // counts as a failed copy.
    if (r == 0) r = fs.closeFile(written.release());
    if (r != 0) {
        (void)fs.remove(into.get(), name.c_str());
        return Unexpected(r);
    }
    return folder / name;
}

Expected<std::string, int> readVersion(FileSystem& fs, const std::filesystem::path& copyFolder, const RestoreItem& item,
                                       std::int64_t limit) {
    auto place = placeOf(fs, copyFolder, item.relativePath, item.run);
    if (!place) return Unexpected(place.error());
    return readWhole(fs, std::move(*place), limit);
}

Expected<std::string, int> readCurrent(FileSystem& fs, const std::filesystem::path& sourceFolder,
                                       const std::string& relativePath, std::int64_t limit) {
    // Without a run, the path is looked up directly below the source folder.
    auto place = placeOf(fs, sourceFolder, relativePath, std::nullopt);
    if (!place) return Unexpected(place.error());
    return readWhole(fs, std::move(*place), limit);
}

}  // namespace vek
