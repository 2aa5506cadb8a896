// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/restore/DeletedFiles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>

namespace vek {

std::vector<SearchHit> deletedFiles(const CopyCatalog& catalog, FileSystem& fs, const std::filesystem::path& source,
                                    std::string_view relativeFolder, std::size_t limit,
                                    const CopyCatalog::IsCancelled& isCancelled) {
    std::vector<SearchHit> found;
    // Folders still to list, and whether the source has lost them (then all they hold is gone).
    std::vector<std::pair<std::string, bool>> folders{{std::string(relativeFolder), false}};
    while (!folders.empty() && found.size() < limit) {
        if (isCancelled && isCancelled()) break;
        auto [folder, gone] = std::move(folders.back());
        folders.pop_back();
        auto entries = catalog.list(folder);
        if (!entries) continue;
        for (const CopyEntry& entry : *entries) {
            const std::string path = folder.empty() ? entry.name : folder + '/' + entry.name;
            bool missing = gone;
            bool sourceFolder = false;
            if (!gone) {
                struct stat st;
                const std::filesystem::path inSource = source / path;
                const int looked = fs.stat(AT_FDCWD, inSource.c_str(), st);
                // Only a name the source does not have is gone: one it cannot show now (no right to
                // look) is no deleted file.
                missing = looked == -ENOENT || looked == -ENOTDIR;
                sourceFolder = looked == 0 && S_ISDIR(st.st_mode);
            }
            if (entry.folder) {
                if (missing || sourceFolder) folders.emplace_back(path, missing);
            } else if (missing) {
                found.push_back({path, false, entry.onlyInVersions});
                if (found.size() >= limit) break;
            }
        }
    }
    return found;
}

}  // namespace vek
