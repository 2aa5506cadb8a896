// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/model/NoTrayNotice.h"

#include "app/model/QtText.h"

namespace vek {

NoTrayNotice::NoTrayNotice(QSettings& settings, Notifier& notifier, TrayShown trayShown,
                           std::chrono::milliseconds patience, QObject* parent)
    : QObject(parent), settings_(settings), notifier_(notifier), trayShown_(std::move(trayShown)) {
    patience_.setSingleShot(true);
    patience_.setInterval(patience);
    connect(&patience_, &QTimer::timeout, this, &NoTrayNotice::tellUnlessTrayShown);
}

void NoTrayNotice::start() {
    if (told() || trayShown_()) return;
    patience_.start();
}

bool NoTrayNotice::told() const { return settings_.value(QLatin1String(kNoTrayNoticeKey)).toBool(); }

void NoTrayNotice::tellUnlessTrayShown() {
    if (told() || trayShown_()) return;
    tell(qL("VekBackup chạy nền để sao lưu theo lịch. Mở cửa sổ của nó từ menu ứng dụng."));
}

void NoTrayNotice::windowClosed() {
    if (told() || trayShown_()) return;
    tell(
        qL("VekBackup chạy nền để sao lưu theo lịch. Mở lại cửa sổ từ menu ứng dụng; để thoát hẳn, bấm “Thoát” "
           "(Ctrl+Q) trong cửa sổ."));
}

void NoTrayNotice::tell(const QString& body) {
    patience_.stop();
    // A click on it opens the window: no job is named.
    notifier_.send(qL("VekBackup vẫn đang chạy"), body, false, {});
    settings_.setValue(QLatin1String(kNoTrayNoticeKey), true);
    // Written now: the session may end the process at logout without letting it clean up.
    settings_.sync();
}

}  // namespace vek
