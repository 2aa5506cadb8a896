// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include "core/base/Expected.h"

namespace vek {

// Done, or the failure as the user reads it: the path concerned and the system's description.
using LoginItemResult = Expected<Done, QString>;

// The command-line option (written with "--") that the entry passes, telling the program it was
// started at login.
inline constexpr char kAutostartOption[] = "autostart";

// Whether the application opens when the user logs in, kept as an XDG autostart entry named after
// the application's ID in the given autostart folder.
class LoginItem {
public:
    // `program` is what the entry starts: a plain name, looked up on the PATH at login, or an
    // absolute path.
    LoginItem(QString autostartDir, QString program);

    // $XDG_CONFIG_HOME/autostart (default ~/.config/autostart), starting this program (see
    // programToStart), after taking over an entry an earlier version left (see adoptFormerEntry and
    // addAutostartOption).
    static LoginItem forCurrentUser();
    static QString defaultAutostartDir();

    // What an entry starts for the program running at `running`: the program's name when that name,
    // looked up on the PATH, is this very program (`onPath`, empty when the name is not found), so
    // the entry goes on working after an upgrade; else the running program's path, as for a copy
    // started from a build folder.
    static QString programToStart(const QString& running, const QString& onPath);

    QString entryPath() const;
    // The entry's name before the application had an ID.
    QString formerEntryPath() const;

    // True when our entry exists, is a desktop entry for an application, and is not switched off
    // (Hidden=true, or the desktop's own X-GNOME-Autostart-enabled=false).
    bool isEnabled() const;

    // Writes (atomically, starting the program with the option above) or removes the entry. On a
    // failure the entry is left as it was.
    LoginItemResult set(bool enabled) const;

    // Moves an entry under the former name to the current one, as it is, so that the switch keeps
    // its state; when an entry under the current name exists already, the former one is removed
    // instead, so the program is not started twice at login. Done also when there was nothing to do.
    LoginItemResult adoptFormerEntry() const;

    // Adds the option that tells a start at login to an entry exactly as an earlier version wrote it
    // for this program, which started the program as if from the menu. Any other entry is left as it
    // is. Done also when there was nothing to do; on a failure the entry is left as it was.
    LoginItemResult addAutostartOption() const;

private:
    // Replaces the entry's content atomically.
    LoginItemResult write(const QString& content) const;

    QString autostartDir_;
    QString program_;
};

}  // namespace vek
