// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

#include <optional>

namespace vek {

// What the command line asks for.
struct CommandLineAnswer {
    // Set when the program ends here, with this status; none: start the application.
    std::optional<int> exitStatus;
    // --autostart: the desktop started the program at login (the autostart entry passes it), so it
    // starts without its window.
    bool atLogin = false;
};

// Answers the command line before the application starts: --help and --version print and end the
// program (0); an unknown option or any argument prints what was wrong and the help on standard
// error (2), rather than starting a program that would ignore it. `arguments` are the application's,
// Qt's own options already taken out; the help is in the language the window would use.
CommandLineAnswer answerCommandLine(const QStringList& arguments);

}  // namespace vek
