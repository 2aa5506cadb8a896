// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/model/LanguageChoice.h"

#include "app/AppInfo.h"
#include "app/model/QtText.h"

#include <string>
#include <vector>

namespace vek {

std::unique_ptr<QSettings> openUserSettings() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral(VEK_APP_NAME),
                                       QStringLiteral(VEK_APP_NAME));
}

std::unique_ptr<QSettings> openSettingsFile(const QString& path) {
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

QString systemCodeOf(const QStringList& preferredLanguages) {
    std::vector<std::string> list;
    list.reserve(preferredLanguages.size());
    for (const QString& entry : preferredLanguages) list.push_back(entry.toStdString());
    return qs(systemCode(list));
}

LanguageChoice::LanguageChoice(QSettings& settings, PreferredLanguages preferredLanguages, Lang& lang, QObject* parent)
    : QObject(parent), settings_(settings), preferredLanguages_(std::move(preferredLanguages)), lang_(lang) {
    QVariant stored = settings_.value(QLatin1String(kLanguageChoiceKey));
    if (stored.typeId() == QMetaType::QString) {
        if (auto choice = appLanguageFromId(stored.toString().toStdString())) choice_ = *choice;
    }
    reload();
}

void LanguageChoice::setChoice(AppLanguage choice) {
    choice_ = choice;
    settings_.setValue(QLatin1String(kLanguageChoiceKey), QString::fromUtf8(appLanguageId(choice)));
    reload();
    Q_EMIT choiceChanged(choice_);
}

QString LanguageChoice::code() const { return qs(lang_.code()); }

void LanguageChoice::reload() {
    std::string code = choice_ == AppLanguage::system
                           ? systemCodeOf(preferredLanguages_ ? preferredLanguages_() : QStringList{}).toStdString()
                           : std::string(appLanguageId(choice_));
    // Read outside the language lock; a missing or malformed table leaves the keys as they are
    // written. Vietnamese has a table too: a few keys reworded for this desktop.
    TranslationTable table;
    if (auto builtin = builtinTable(code)) table = std::move(*builtin);
    lang_.install(code, std::move(table));

    settings_.remove(QLatin1String(kEarlierQtLanguageKey));
    if (choice_ == AppLanguage::system)
        settings_.remove(QLatin1String(kQtLanguageKey));
    else
        settings_.setValue(QLatin1String(kQtLanguageKey), QStringList{qs(code)});
    // Written through at once: the choice must survive the process ending without a clean exit.
    settings_.sync();
}

}  // namespace vek
