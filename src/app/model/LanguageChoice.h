// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "core/lang/AppLanguage.h"
#include "core/lang/Lang.h"

namespace vek {

// Settings keys, shared with the code that installs Qt's own translations at start. Both names are
// part of the settings file's format, and files already written use them: they stay as stored.
inline constexpr const char* kLanguageChoiceKey = "VekLanguage";
inline constexpr const char* kQtLanguageKey = "AppleLanguages";

// "vi" or "en" for a list of preferred languages (see vek::systemCode).
QString systemCodeOf(const QStringList& preferredLanguages);

// The per-user settings file (INI, organisation and application "VekBackup").
std::unique_ptr<QSettings> openUserSettings();
// The same kind of store at a given file, for tests and tools.
std::unique_ptr<QSettings> openSettingsFile(const QString& path);

// The user's language choice, kept in the settings store, and the language it puts in effect.
// Every change installs the effective code and its table into `lang` before choiceChanged is
// emitted, so whoever redraws on the signal already translates in the new language.
class LanguageChoice : public QObject {
    Q_OBJECT
    Q_PROPERTY(vek::AppLanguage choice READ choice WRITE setChoice NOTIFY choiceChanged)

public:
    using PreferredLanguages = std::function<QStringList()>;

    // Reads the stored choice (anything unrecognised is `system`) and puts its language in effect,
    // writing nothing back but the "AppleLanguages" entry. `settings` must outlive this object;
    // `preferredLanguages` tells the desktop's languages (the shell hands in systemPreferredLanguages).
    LanguageChoice(QSettings& settings, PreferredLanguages preferredLanguages, Lang& lang = Lang::shared(),
                   QObject* parent = nullptr);

    AppLanguage choice() const { return choice_; }
    // Stores the choice and reloads, also when it equals the current one, then emits choiceChanged.
    void setChoice(AppLanguage choice);

    // The code in effect: "vi" or "en".
    QString code() const;

Q_SIGNALS:
    void choiceChanged(vek::AppLanguage choice);

private:
    void reload();

    QSettings& settings_;
    PreferredLanguages preferredLanguages_;
    Lang& lang_;
    AppLanguage choice_ = AppLanguage::system;
};

}  // namespace vek
