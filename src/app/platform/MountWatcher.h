// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include <set>
#include <string>

namespace vek {

// Reports each mount that appears or goes away while the program runs. Listens to GIO's mount
// monitor, which delivers on the thread-default GLib main context; Qt's event loop on Linux runs
// that context, so the signals are emitted on the thread that created the watcher. Mounts that
// change their options in place are not reported.
class MountWatcher : public QObject {
    Q_OBJECT

public:
    explicit MountWatcher(QObject* parent = nullptr);
    ~MountWatcher() override;

Q_SIGNALS:
    void mounted(const QString& path);
    void unmounted(const QString& path);

private:
    static void onMountsChanged(void* monitor, void* self);
    void rescan();

    void* monitor_ = nullptr;  // GUnixMountMonitor*, kept out of this header with GLib's macros
    unsigned long handler_ = 0;
    std::set<std::string> known_;  // device + '\n' + mount path
};

}  // namespace vek
