// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QSettings>
#include <QTimer>

#include <chrono>
#include <functional>

#include "app/model/Notifier.h"

namespace vek {

// Settings key: true once the notice below was posted. Settings files already written use this name.
inline constexpr const char* kNoTrayNoticeKey = "NoTrayNoticeShown";

// Started at login, the app opens no window; on a desktop with no tray to show its icon, nothing
// then shows that it runs. This tells it once per user, ever, by a notification: the app keeps
// running for the scheduled backups, and the applications menu opens it. At login the panel may
// start after the app, so a tray that shows the icon within `patience` means there is nothing to
// tell.
class NoTrayNotice : public QObject {
    Q_OBJECT

public:
    using TrayShown = std::function<bool()>;

    // `settings` and `notifier` must outlive this object; `trayShown` tells whether the tray icon
    // is shown now.
    NoTrayNotice(QSettings& settings, Notifier& notifier, TrayShown trayShown, std::chrono::milliseconds patience,
                 QObject* parent = nullptr);

    // Looks once `patience` has passed, unless the notice was posted before or the icon shows.
    void start();
    // The user closed the window: with no tray icon to bring it back, and the notice not posted
    // before, it is posted now, saying where the app went and how to end it.
    void windowClosed();

private:
    bool told() const;
    void tell(const QString& body);
    void tellUnlessTrayShown();

    QSettings& settings_;
    Notifier& notifier_;
    TrayShown trayShown_;
    QTimer patience_;
};

}  // namespace vek
