// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/restore/JobForPath.h"

#include <sys/stat.h>

#include <utility>

#include "core/base/ReservedNames.h"
#include "core/restore/CopyCatalog.h"

namespace vek {

namespace {

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
};

std::optional<Identity> identityOf(FileSystem& fs, const std::filesystem::path& path) {
    struct stat st;
    if (path.empty() || fs.statPath(path, st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return Identity{st.st_dev, st.st_ino};
}

std::vector<std::string> componentsOf(const std::filesystem::path& path) {
    std::vector<std::string> components;
    for (const auto& part : path.lexically_normal().relative_path())
        if (!part.empty()) components.push_back(part.native());
    return components;
}

std::string joined(const std::vector<std::string>& components, std::size_t from) {
    std::string text;
    for (std::size_t i = from; i < components.size(); ++i) {
        if (!text.empty()) text += '/';
        text += components[i];
    }
    return text;
}

// The path below a copy folder at `depth`; an older version is the file it was a version of, past the
// versions folder and its run.
std::string belowCopy(const std::vector<std::string>& components, std::size_t depth) {
    if (depth < components.size() && components[depth] == reserved::versionsName)
        return joined(components, std::min(depth + 2, components.size()));
    return joined(components, depth);
}

}  // namespace

std::optional<PathInJob> findJobForPath(FileSystem& fs, const std::vector<BackupJob>& jobs,
                                        const std::filesystem::path& path) {
    if (!path.is_absolute()) return std::nullopt;
    // The jobs' folders as the system resolves them; a folder not there now holds nothing.
    std::vector<std::pair<std::optional<Identity>, std::optional<Identity>>> folders;
    folders.reserve(jobs.size());
    for (const BackupJob& job : jobs) folders.emplace_back(identityOf(fs, job.source), identityOf(fs, job.target()));

    const std::vector<std::string> components = componentsOf(path);

    // From the deepest folder up: the first that is a job's folder is the one that holds the path.
    for (std::size_t depth = components.size() + 1; depth-- > 0;) {
        std::filesystem::path folder = path.root_path();
        for (std::size_t i = 0; i < depth; ++i) folder /= components[i];
        const std::optional<Identity> here = identityOf(fs, folder);
        if (!here) continue;
        for (std::size_t j = 0; j < jobs.size(); ++j) {
            if (folders[j].first == here) return PathInJob{j, false, joined(components, depth)};
            if (folders[j].second != here) continue;
            return PathInJob{j, true, belowCopy(components, depth)};
        }
    }
    return std::nullopt;
}

std::optional<PathInCopy> findCopyFolderForPath(FileSystem& fs, const std::filesystem::path& path) {
    if (!path.is_absolute()) return std::nullopt;
    const std::vector<std::string> components = componentsOf(path);
    for (std::size_t depth = components.size() + 1; depth-- > 0;) {
        std::filesystem::path folder = path.root_path();
        for (std::size_t i = 0; i < depth; ++i) folder /= components[i];
        if (identityOf(fs, folder) && CopyCatalog::isCopyFolder(fs, folder))
            return PathInCopy{folder, belowCopy(components, depth)};
    }
    return std::nullopt;
}

}  // namespace vek
