// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/LoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>

#include "app/AppInfo.h"
#include "app/model/QtText.h"
#include "app/platform/DesktopEntry.h"
#include "core/fs/ErrorText.h"

namespace vek {
namespace {

Unexpected<QString> failure(const QString& path, const QString& description) {
    return Unexpected(QString(path + QStringLiteral(": ") + description));
}

// Qt tells why a remove or rename failed in English only, while errno still holds the reason right
// after the call: the user reads it in their language, like every other reason the program gives.
Unexpected<QString> refused(const QString& path, int error, const QFile& file) {
    return failure(path, error != 0 ? qs(errorText(error)) : file.errorString());
}

// The entry itself, links not followed: a link whose end is gone is still something to move or remove.
bool nothingAt(const QString& path) {
    const QFileInfo entry(path);
    return !entry.exists() && !entry.isSymLink();
}

bool isTrue(const QString& value) { return value == QLatin1String("true"); }

bool isPlainName(const QString& program) { return !program.contains(QLatin1Char('/')); }

// The entry as this version writes it; without `autostartOption`, as earlier versions wrote it.
// A plain name is one word of our own; a path is quoted, since any path must survive. TryExec makes
// the desktop skip the entry once the program is gone (uninstalled, build folder removed). The
// option tells the program it was started at login, so that it starts without its window.
QString entryContent(const QString& program, bool autostartOption) {
    QString exec = isPlainName(program) ? program : execArgument(program);
    if (autostartOption) exec += QStringLiteral(" --") + QLatin1String(kAutostartOption);
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=" VEK_APP_NAME
               "\n"
               "Icon=" VEK_APP_ID
               "\n"
               "TryExec=") +
           desktopValue(program) + QStringLiteral("\nExec=") + exec +
           QStringLiteral(
               "\n"
               "Terminal=false\n"
               "X-GNOME-Autostart-enabled=true\n");
}

}  // namespace

LoginItem::LoginItem(QString autostartDir, QString program)
    : autostartDir_(std::move(autostartDir)), program_(std::move(program)) {}

LoginItem LoginItem::forCurrentUser() {
    const QString name = QStringLiteral(VEK_APP_PROGRAM);
    LoginItem item(defaultAutostartDir(),
                   programToStart(QCoreApplication::applicationFilePath(), QStandardPaths::findExecutable(name)));
    // Nothing to tell the user at start: a failure leaves the entry as it was (it still starts the
    // program at login) and is tried again at the next start.
    (void)item.adoptFormerEntry();
    (void)item.addAutostartOption();
    return item;
}

QString LoginItem::defaultAutostartDir() {
    // Follows XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString LoginItem::programToStart(const QString& running, const QString& onPath) {
    if (onPath.isEmpty() || running.isEmpty()) return running;
    // Compared as the files they lead to: /bin may be a link to /usr/bin, the program a link to it.
    const QString found = QFileInfo(onPath).canonicalFilePath();
    if (!found.isEmpty() && found == QFileInfo(running).canonicalFilePath()) return QFileInfo(onPath).fileName();
    return running;
}

QString LoginItem::entryPath() const { return autostartDir_ + QStringLiteral("/" VEK_APP_ID ".desktop"); }

QString LoginItem::formerEntryPath() const { return autostartDir_ + QStringLiteral("/vekbackup.desktop"); }

bool LoginItem::isEnabled() const {
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly)) return false;
    auto entry = readDesktopEntry(file.readAll());
    if (!entry) return false;
    if (entry->value(QStringLiteral("Type")) != QLatin1String("Application")) return false;
    if (entry->value(QStringLiteral("Exec")).isEmpty()) return false;
    if (isTrue(entry->value(QStringLiteral("Hidden")))) return false;
    if (entry->value(QStringLiteral("X-GNOME-Autostart-enabled")) == QLatin1String("false")) return false;
    return true;
}

LoginItemResult LoginItem::set(bool enabled) const {
    const QString path = entryPath();
    if (!enabled) {
        QFile entry(path);
        errno = 0;
        if (entry.remove()) return Done{};
        const int error = errno;
        if (nothingAt(path)) return Done{};
        return refused(path, error, entry);
    }

    // Qt makes the folders without saying why it could not: a file in the way is named here, any
    // other reason by the write that follows.
    const QFileInfo folder(autostartDir_);
    if (!QDir().mkpath(autostartDir_) && folder.exists() && !folder.isDir())
        return failure(autostartDir_, qs(errorText(ENOTDIR)));
    return write(entryContent(program_, true));
}

LoginItemResult LoginItem::write(const QString& content) const {
    const QString path = entryPath();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return failure(path, file.errorString());
    if (file.write(content.toUtf8()) < 0) return failure(path, file.errorString());
    if (!file.commit()) return failure(path, file.errorString());
    return Done{};
}

LoginItemResult LoginItem::addAutostartOption() const {
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly)) return Done{};
    // Only the very text an earlier version wrote for this program: an entry the user or the desktop
    // changed (switched off, another program, options of their own) stays theirs, and one that
    // starts another copy is not handed an option that copy may not know.
    if (file.readAll() != entryContent(program_, false).toUtf8()) return Done{};
    file.close();
    return write(entryContent(program_, true));
}

LoginItemResult LoginItem::adoptFormerEntry() const {
    const QString former = formerEntryPath();
    if (nothingAt(former)) return Done{};
    // Only this user's one instance of the program moves these entries: no race to guard against.
    QFile entry(former);
    errno = 0;
    const bool moved = nothingAt(entryPath()) ? entry.rename(entryPath()) : entry.remove();
    if (!moved) return refused(former, errno, entry);
    return Done{};
}

}  // namespace vek
