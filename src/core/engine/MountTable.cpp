// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/engine/MountTable.h"

#include <gio/gio.h>
#include <gio/gunixmounts.h>

namespace vek {

namespace {

class GioMountTable final : public MountTable {
public:
    std::vector<std::string> staticMountPoints() const override {
        std::vector<std::string> paths;
        // The caller owns both the list and its elements: each element is freed in the loop, then
        // the links. The path belongs to its element, so it is copied into the vector before that
        // element goes.
        GList* list = g_unix_mount_points_get(nullptr);
        for (GList* item = list; item; item = item->next) {
            auto* point = static_cast<GUnixMountPoint*>(item->data);
            if (const char* path = g_unix_mount_point_get_mount_path(point)) paths.emplace_back(path);
            g_unix_mount_point_free(point);
        }
        g_list_free(list);
        return paths;
    }

    std::vector<std::string> currentMountPoints() const override {
        std::vector<std::string> paths;
        // Ownership is as for the static table: copy the path, free the entry, then free the list.
        GList* list = g_unix_mounts_get(nullptr);
        for (GList* item = list; item; item = item->next) {
            auto* entry = static_cast<GUnixMountEntry*>(item->data);
            if (const char* path = g_unix_mount_get_mount_path(entry)) paths.emplace_back(path);
            g_unix_mount_free(entry);
        }
        g_list_free(list);
        return paths;
    }
};

}  // namespace

// Built once, on the first call, and shared from then on; it holds no state, so it has nothing to
// go stale.
const MountTable& systemMountTable() {
    static const GioMountTable table;
    return table;
}

}  // namespace vek
