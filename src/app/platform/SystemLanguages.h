// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace vek {

// Reads one environment variable; empty when unset.
using EnvironmentLookup = std::function<QString(const char* name)>;

// The user's preferred languages as the desktop states them: the first entry of LANGUAGE's colon
// list, else LC_ALL, LC_MESSAGES, LANG (the first that is set and not empty), else `uiLanguages`.
QStringList preferredLanguagesFrom(const EnvironmentLookup& environment, const QStringList& uiLanguages);

// preferredLanguagesFrom() on this process's environment and the system locale.
QStringList systemPreferredLanguages();

}  // namespace vek
