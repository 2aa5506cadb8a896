#pragma once

#include <QString>

#include <optional>

namespace vek {

// Whether the application opens when the user logs in, kept as an XDG autostart entry
// "vekbackup.desktop" in the given autostart folder.
class LoginItem {
public:
    // `program` is the path written into the entry's Exec line.
    LoginItem(QString autostartDir, QString program);

    // $XDG_CONFIG_HOME/autostart (default ~/.config/autostart), starting the running program.
    static LoginItem forCurrentUser();
    static QString defaultAutostartDir();

    QString entryPath() const;

    // True when our entry exists, is a desktop entry for an application, and is not switched off
    // (Hidden=true, or the desktop's own X-GNOME-Autostart-enabled=false).
    bool isEnabled() const;

    // Writes (atomically) or removes the entry. None on success, else the system's description of
    // the failure; the entry is then left as it was.
    std::optional<QString> set(bool enabled) const;

private:
    QString autostartDir_;
    QString program_;
};

}  // namespace vek
