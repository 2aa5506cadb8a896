// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/TrayIcon.h"

#include <xcb/xcb.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>

#include <cstdlib>
#include <string>

#include "app/AppInfo.h"
#include "app/model/QtText.h"

namespace vek {

namespace {

// Puts an icon in the tray once a tray exists and keeps its picture, tooltip and menu current. The
// constructor looks for a tray and either makes the icon or sets up triggers that all lead to
// makeIconWhenTrayAppears(), which looks again before making it. A status given in the meantime
// waits in status_; apply() brings the icon up to date from it, both when the icon is made and at
// each setStatus().
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
constexpr int kXembedPollMs = 2000;

// Whether an X11 tray owns the selection of the first screen (where Qt looks for it too).
bool xembedSelectionOwned(xcb_connection_t* connection) {
    static constexpr char kSelection[] = "_NET_SYSTEM_TRAY_S0";
    // The 1 asks for the atom only if it exists, so looking does not create it. sizeof counts the
    // terminating null, hence 20 - 1 = 19 characters.
    auto atomCookie = xcb_intern_atom(connection, 1, sizeof kSelection - 1, kSelection);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(connection, atomCookie, nullptr);
    if (!atom) return false;
    const xcb_atom_t selection = atom->atom;
    // An xcb reply belongs to the caller and is released with free(), so the atom is copied out
    // first.
    std::free(atom);
    if (selection == XCB_ATOM_NONE) return false;  // never interned: nobody has held it
    auto ownerCookie = xcb_get_selection_owner(connection, selection);
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(connection, ownerCookie, nullptr);
    if (!owner) return false;
    const bool owned = owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return owned;
}

}  // namespace

QIcon trayPicture(TrayStatus::Look look) {
    const char* name = "symbolic";
    if (look == TrayStatus::Look::running) name = "running-symbolic";
    if (look == TrayStatus::Look::attention) name = "attention-symbolic";
    // Installed under the application's ID, so that an icon theme can draw its own; ours is built in.
    const QString themeName = QStringLiteral(VEK_APP_ID "-") + QString::fromLatin1(name);
    // The running look, for example, gives ":/vekbackup/vekbackup-running-symbolic.svg".
    const QString builtIn =
        QStringLiteral(":/vekbackup/vekbackup-") + QString::fromLatin1(name) + QStringLiteral(".svg");
    return QIcon::fromTheme(themeName, QIcon(builtIn));
}

TrayIcon::TrayIcon(QDBusConnection bus, QObject* parent)
    : QObject(parent),
      bus_(std::move(bus)),
      watcher_(kWatcherService, bus_, QDBusServiceWatcher::WatchForRegistration) {
    // The actions start without text; retranslate() fills them in below and again when the
    // language changes.
    openAction_ = menu_.addAction(QString());
    restoreAction_ = menu_.addAction(QString());
    menu_.addSeparator();
    quitAction_ = menu_.addAction(QString());
    connect(openAction_, &QAction::triggered, this, &TrayIcon::openRequested);
    connect(restoreAction_, &QAction::triggered, this, &TrayIcon::restoreRequested);
    connect(quitAction_, &QAction::triggered, this, &TrayIcon::quitRequested);
    retranslate();
    status_.toolTip = QStringLiteral(VEK_APP_NAME);

    trayAtStart_ = trayPresent();
    if (trayAtStart_) {
        makeIcon();
        return;
    }
    connect(&watcher_, &QDBusServiceWatcher::serviceRegistered, this, &TrayIcon::makeIconWhenTrayAppears);
    // QtDBus finds the slot by its name at run time: renaming it without changing this string
    // still compiles, but the signal no longer arrives.
    bus_.connect(kWatcherService, kWatcherPath, kWatcherService, QStringLiteral("StatusNotifierHostRegistered"), this,
                 SLOT(makeIconWhenTrayAppears()));
    // The selection is polled, and only on X11; elsewhere the timer never starts.
    if (qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        connect(&xembedPoll_, &QTimer::timeout, this, &TrayIcon::makeIconWhenTrayAppears);
        xembedPoll_.start(kXembedPollMs);
    }
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::setStatus(const TrayStatus& status) {
    status_ = status;
    apply();
}

void TrayIcon::retranslate() {
    openAction_->setText(qL("Mở VekBackup"));
    restoreAction_->setText(qL("Khôi phục từ bản sao trên ổ…"));
    quitAction_->setText(qL("Thoát"));
}

bool TrayIcon::trayPresent() const { return watcherHasHost() || xembedTrayPresent(); }

bool TrayIcon::watcherHasHost() const {
    if (!bus_.isConnected() || !bus_.interface() || !bus_.interface()->isServiceRegistered(kWatcherService))
        return false;
    // What Qt asks too before it shows an item on the bus.
    QDBusMessage get = QDBusMessage::createMethodCall(
        kWatcherService, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    // Blocks the calling thread for up to 2000 ms; a timeout comes back as an error message and so
    // counts as no host.
    const QDBusMessage reply = bus_.call(get, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    // Properties.Get wraps its result in a variant, so the bool has to be unpacked twice.
    return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toBool();
}

bool TrayIcon::xembedTrayPresent() const {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 && x11->connection() && xembedSelectionOwned(x11->connection());
}

void TrayIcon::makeIconWhenTrayAppears() {
    // Several triggers may fire for one tray: the first to find it makes the icon, and later ones
    // stop here. A watcher that has no host yet is turned away too.
    if (icon_ || !trayPresent()) return;
    xembedPoll_.stop();
    makeIcon();
}

void TrayIcon::makeIcon() {
    icon_ = std::make_unique<QSystemTrayIcon>();
    // The icon does not take ownership of the menu. icon_ is declared after menu_, so it is
    // destroyed before the menu it points to.
    icon_->setContextMenu(&menu_);
    connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // The menu answers a right click by itself.
        if (reason != QSystemTrayIcon::Context) Q_EMIT openRequested();
    });
    // shownLook_ is still empty here and differs from every look, so the picture is set before the
    // icon is shown.
    apply();
    icon_->show();
}

void TrayIcon::apply() {
    if (!icon_) return;
    // Progress changes the tooltip up to ten times a second; the picture only with the look.
    if (shownLook_ != status_.look) {
        icon_->setIcon(trayPicture(status_.look));
        shownLook_ = status_.look;
    }
    if (icon_->toolTip() != status_.toolTip) icon_->setToolTip(status_.toolTip);
}

}  // namespace vek
