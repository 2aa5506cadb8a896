/*
 * Finds the user's preferred languages, from environment variables first and Qt's system locale
 * last, and turns such a list into the code that systemCode() picks. The environment lookup is
 * passed in, so the order of precedence can be exercised without changing the real environment.
 */
#include "model/SystemLanguages.h"

#include <QLocale>

#include "lang/AppLanguage.h"

namespace vek {

QStringList preferredLanguagesFrom(const EnvironmentLookup& environment, const QStringList& uiLanguages) {
    const QStringList languageList = environment("LANGUAGE").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // Only the first entry counts: "fr:en" gives "fr". A value of colons alone leaves no entries
    // and falls through to the locale variables.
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

QString systemCodeOf(const QStringList& preferredLanguages) {
    std::vector<std::string> list;
    list.reserve(preferredLanguages.size());
    for (const QString& entry : preferredLanguages) list.push_back(entry.toStdString());
    return QString::fromStdString(systemCode(list));
}

}  // namespace vek
