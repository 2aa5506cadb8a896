// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>
#include <optional>

#include "app/model/TrayStatus.h"

namespace vek {

// The icon in the panel's tray, with its menu (open the window, quit) and its state.
//
// Qt picks how to show a tray icon (a StatusNotifierItem on the session bus, or an XEmbed icon
// docked into an X11 tray) when the first one is made, and keeps that choice for the whole process.
// At login the app usually starts before the panel, so making the icon at once would fix the
// choice before any tray exists. The icon is therefore made as soon as a tray is there: at once
// when one is, else when the panel's watcher on the session bus has a host to show items (the
// watcher's name may appear before the panel registers as its host), or when an X11 tray takes its
// selection (looked at every two seconds until then). Once made, Qt keeps it registered or docked
// as the panel restarts.
class TrayIcon : public QObject {
    Q_OBJECT

public:
    explicit TrayIcon(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~TrayIcon() override;

    // Whether a tray was there when this object was made; without one the window is the way in.
    bool trayAtStart() const { return trayAtStart_; }
    // Whether the icon exists now (a tray has been seen).
    bool hasIcon() const { return icon_ != nullptr; }

    void setStatus(const TrayStatus& status);
    // The menu's texts, in the language in effect.
    void retranslate();
    // The icon's menu, as a right click opens it.
    QMenu& menu() { return menu_; }

Q_SIGNALS:
    // A click on the icon, or "open" in its menu.
    void openRequested();
    // "Khôi phục từ bản sao trên ổ…": a copy on a drive, also one no job here names.
    void restoreRequested();
    void quitRequested();

private Q_SLOTS:
    void makeIconWhenTrayAppears();

private:
    bool trayPresent() const;
    bool watcherHasHost() const;
    bool xembedTrayPresent() const;
    void makeIcon();
    void apply();

    QDBusConnection bus_;
    QDBusServiceWatcher watcher_;
    QTimer xembedPoll_;
    bool trayAtStart_ = false;
    TrayStatus status_;
    std::optional<TrayStatus::Look> shownLook_;
    QMenu menu_;
    QAction* openAction_;
    QAction* restoreAction_;
    QAction* quitAction_;
    std::unique_ptr<QSystemTrayIcon> icon_;
};

// The picture for each look: the icon theme's symbolic icon when it has one (it follows the panel's
// colours), else ours.
QIcon trayPicture(TrayStatus::Look look);

}  // namespace vek
