// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/SystemLanguages.h"

#include <QLocale>

namespace vek {

// Settles on a single language from the environment when one is named there, and passes on the
// locale's whole list only when none is.
QStringList preferredLanguagesFrom(const EnvironmentLookup& environment, const QStringList& uiLanguages) {
    // Skipping empty parts makes ":vi:en" yield "vi"; a value of colons alone counts as unset.
    const QStringList languageList = environment("LANGUAGE").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (!languageList.isEmpty()) return {languageList.front()};
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        QString value = environment(name);
        if (!value.isEmpty()) return {value};
    }
    return uiLanguages;
}

QStringList systemPreferredLanguages() {
    return preferredLanguagesFrom([](const char* name) { return qEnvironmentVariable(name); },
                                  QLocale::system().uiLanguages());
}

}  // namespace vek
