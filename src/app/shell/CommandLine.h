// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QStringList>

#include <optional>
#include <vector>

#include "app/shell/CommandClient.h"

namespace vek {

// What the command line asks for.
struct CommandLineAnswer {
    // Set when the program ends here, with this status; none: start the application.
    std::optional<int> exitStatus;
    // --autostart: the desktop started the program at login (the autostart entry passes it), so it
    // starts without its window.
    bool atLogin = false;
    // --status, --run JOB, --restore PATH: a request for the running instance (see CommandClient).
    std::optional<RemoteRequest> remote;
};

// Answers the command line before the application starts, so also where no display can be reached:
// --help and --version print and end the program (0); an unknown option or any argument prints what
// was wrong and the help on standard error (2), rather than starting a program that would ignore it.
// `arguments` are the program's as given, its path first; Qt's own options (-platform, -style, ...)
// are passed over, as QApplication takes them. The help is in the language the window would use.
// Needs no application object: one is made for printing when there is none. `raw` are the same
// arguments as bytes: the path of --restore is taken from them, byte for byte (a name that is not
// UTF-8 would not survive the text form), and made absolute against the working folder.
// Installs the language the window would use, read from the settings without writing to them.
void useTheWindowsLanguage();

CommandLineAnswer answerCommandLine(const QStringList& arguments, const std::vector<QByteArray>& raw = {});

}  // namespace vek
