// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

#include "app/model/LanguageChoice.h"

namespace vek {

QString qtTranslationCode(QSettings& settings, const QStringList& preferredLanguages) {
    // Only read at start: a change of choice reaches Qt's texts from the next start on, as the
    // language menu tells the user.
    const QString key =
        QLatin1String(settings.contains(QLatin1String(kQtLanguageKey)) ? kQtLanguageKey : kEarlierQtLanguageKey);
    const QStringList stored = settings.value(key).toStringList();
    // Only the two codes we write are taken: the file is editable, and the code becomes a file name.
    if (!stored.isEmpty() && (stored.front() == QLatin1String("vi") || stored.front() == QLatin1String("en")))
        return stored.front();
    return systemCodeOf(preferredLanguages);
}

std::unique_ptr<QTranslator> installQtTranslations(QCoreApplication& app, const QString& code) {
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_") + code, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return nullptr;
    if (!app.installTranslator(translator.get())) return nullptr;
    return translator;
}

}  // namespace vek
