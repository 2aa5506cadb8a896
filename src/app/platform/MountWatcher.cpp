// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/MountWatcher.h"

#include <gio/gio.h>
#include <gio/gunixmounts.h>

#include <utility>
#include <vector>

namespace vek {

namespace {

// The mounts of the system now, each with the path it is mounted at.
std::vector<std::pair<std::string, std::string>> currentMounts() {
    std::vector<std::pair<std::string, std::string>> mounts;
    GList* list = g_unix_mounts_get(nullptr);
    for (GList* item = list; item; item = item->next) {
        auto* entry = static_cast<GUnixMountEntry*>(item->data);
        const char* device = g_unix_mount_get_device_path(entry);
        const char* path = g_unix_mount_get_mount_path(entry);
        // The key joins device and path, so another device mounted at the same path counts as a
        // new mount.
        if (path) mounts.emplace_back(std::string(device ? device : "") + '\n' + path, path);
        // Each entry is freed here because g_list_free releases only the list's own cells.
        g_unix_mount_free(entry);
    }
    g_list_free(list);
    return mounts;
}

}  // namespace

MountWatcher::MountWatcher(QObject* parent) : QObject(parent) {
    // Mounts already present are recorded first, so they are not reported as new.
    for (auto& [key, path] : currentMounts()) known_.insert(std::move(key));
    GUnixMountMonitor* monitor = g_unix_mount_monitor_get();
    monitor_ = monitor;
    handler_ = g_signal_connect(monitor, "mounts-changed", G_CALLBACK(&MountWatcher::onMountsChanged), this);
}

MountWatcher::~MountWatcher() {
    auto* monitor = static_cast<GUnixMountMonitor*>(monitor_);
    // GIO shares the monitor, which may outlive this object; a handler left connected would call a
    // destroyed watcher.
    g_signal_handler_disconnect(monitor, handler_);
    g_object_unref(monitor);
}

void MountWatcher::onMountsChanged(void*, void* self) { static_cast<MountWatcher*>(self)->rescan(); }

// The signal does not say what changed, so the new list is compared with the known one.
void MountWatcher::rescan() {
    std::set<std::string> now;
    std::vector<QString> appeared;
    for (auto& [key, path] : currentMounts()) {
        if (!known_.contains(key)) appeared.push_back(QString::fromLocal8Bit(path));
        now.insert(std::move(key));
    }
    std::vector<QString> gone;
    for (const auto& key : known_)
        if (!now.contains(key)) gone.push_back(QString::fromLocal8Bit(key.substr(key.find('\n') + 1)));
    // Updated before emitting, so a rescan started from a slot compares against the current state.
    known_ = std::move(now);
    // Departures go first: when a device is replaced at one path, listeners end with that path
    // mounted.
    for (const auto& path : gone) Q_EMIT unmounted(path);
    for (const auto& path : appeared) Q_EMIT mounted(path);
}

}  // namespace vek
