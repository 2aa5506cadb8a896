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

// Answers the command line before the application starts, so also where no display can be reached:
// --help and --version print and end the program (0); an unknown option or any argument prints what
// was wrong and the help on standard error (2), rather than starting a program that would ignore it.
// `arguments` are the program's as given, its path first; Qt's own options (-platform, -style, ...)
// are passed over, as QApplication takes them. The help is in the language the window would use.
// Needs no application object: one is made for printing when there is none.
CommandLineAnswer answerCommandLine(const QStringList& arguments);

}  // namespace vek
