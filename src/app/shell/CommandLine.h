// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

#include <optional>

namespace vek {

// Answers the command line before the application starts: --help and --version print and end the
// program (0); an unknown option or any argument prints what was wrong and the help on standard
// error (2), rather than starting a program that would ignore it. None: start the application.
// `arguments` are the application's, Qt's own options already taken out; the help is in the
// language the window would use.
std::optional<int> answerCommandLine(const QStringList& arguments);

}  // namespace vek
