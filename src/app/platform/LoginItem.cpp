#include "app/platform/LoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "app/platform/DesktopEntry.h"

namespace vek {
namespace {

QString failure(const QString& path, const QString& description) { return path + QStringLiteral(": ") + description; }

bool isTrue(const QString& value) { return value == QLatin1String("true"); }

}  // namespace

LoginItem::LoginItem(QString autostartDir, QString program)
    : autostartDir_(std::move(autostartDir)), program_(std::move(program)) {}

LoginItem LoginItem::forCurrentUser() {
    return LoginItem(defaultAutostartDir(), QCoreApplication::applicationFilePath());
}

QString LoginItem::defaultAutostartDir() {
    // Follows XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString LoginItem::entryPath() const { return autostartDir_ + QStringLiteral("/vekbackup.desktop"); }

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

std::optional<QString> LoginItem::set(bool enabled) const {
    const QString path = entryPath();
    if (!enabled) {
        const QByteArray native = QFile::encodeName(path);
        if (::unlink(native.constData()) != 0 && errno != ENOENT)
            return failure(path, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }

    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(autostartDir_).toStdString()), ec);
    if (ec) return failure(autostartDir_, QString::fromLocal8Bit(ec.message()));

    QString content = QStringLiteral(
                          "[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=VekBackup\n"
                          "Icon=vekbackup\n"
                          "Exec=") +
                      execArgument(program_) +
                      QStringLiteral(
                          "\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return failure(path, file.errorString());
    if (file.write(content.toUtf8()) < 0) return failure(path, file.errorString());
    if (!file.commit()) return failure(path, file.errorString());
    return std::nullopt;
}

}  // namespace vek
