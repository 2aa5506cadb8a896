// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/fs/MountTable.h"

#include <gio/gio.h>
#include <gio/gunixmounts.h>

#include <algorithm>
#include <cstdlib>

namespace vek {

// Tells what is mounted now, which mount points the system lists and where drives are expected.
// This default builds entries from the bare paths, leaving source and type empty, while the GIO
// table builds its paths from full entries. Nothing is cached, so two calls may differ when a
// drive comes or goes between them.
std::vector<MountEntry> MountTable::currentMounts() const {
    std::vector<MountEntry> entries;
    for (auto& path : currentMountPoints()) entries.push_back({std::move(path), {}, {}});
    return entries;
}

std::vector<MountEntry> FixedMountTable::currentMounts() const {
    std::vector<MountEntry> entries = mounts_;
    // The search covers entries added by this loop too, so a path repeated in the current list is
    // added once. An entry given with source and type wins over its bare path.
    for (const auto& path : current_)
        if (std::none_of(entries.begin(), entries.end(), [&](const MountEntry& e) { return e.path == path; }))
            entries.push_back({path, {}, {}});
    return entries;
}

namespace {

class GioMountTable final : public MountTable {
public:
    std::vector<std::string> staticMountPoints() const override {
        std::vector<std::string> paths;
        GList* list = g_unix_mount_points_get(nullptr);
        for (GList* item = list; item; item = item->next) {
            auto* point = static_cast<GUnixMountPoint*>(item->data);
            // The path belongs to the mount point, so it is copied into the list before the free
            // below.
            if (const char* path = g_unix_mount_point_get_mount_path(point)) paths.emplace_back(path);
            g_unix_mount_point_free(point);
        }
        g_list_free(list);
        return paths;
    }

    std::vector<std::string> currentMountPoints() const override {
        std::vector<std::string> paths;
        // The base currentMounts calls this method, so without the override below the two would
        // call each other without end.
        for (auto& entry : currentMounts()) paths.push_back(std::move(entry.path));
        return paths;
    }

    std::vector<MountEntry> currentMounts() const override {
        std::vector<MountEntry> entries;
        GList* list = g_unix_mounts_get(nullptr);
        for (GList* item = list; item; item = item->next) {
            auto* entry = static_cast<GUnixMountEntry*>(item->data);
            if (const char* path = g_unix_mount_get_mount_path(entry)) {
                const char* source = g_unix_mount_get_device_path(entry);
                const char* type = g_unix_mount_get_fs_type(entry);
                // Source and type may be null, which a std::string must not be built from.
                entries.push_back({path, source ? source : "", type ? type : ""});
            }
            g_unix_mount_free(entry);
        }
        g_list_free(list);
        return entries;
    }

    std::vector<std::string> driveRoots() const override {
        std::vector<std::string> roots{"/media", "/run/media", "/mnt"};
        // Where gvfs shows its shares; they vanish when unmounted, but a folder left there is no share.
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
            roots.push_back(std::string(runtime) + "/gvfs");
        return roots;
    }
};

}  // namespace

const MountTable& systemMountTable() {
    // Built once, on first use; it holds no state, so sharing it is harmless.
    static const GioMountTable table;
    return table;
}

}  // namespace vek
