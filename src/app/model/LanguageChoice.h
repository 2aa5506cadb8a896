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

// Settings keys, shared with the code that installs Qt's own translations at start. The choice's
// name is part of the settings file's format and stays as stored. The language for Qt's own texts
// had another name in files written by earlier releases: it is read from there while the new key is
// missing, and the first reload moves it.
inline constexpr const char* kLanguageChoiceKey = "VekLanguage";
inline constexpr const char* kQtLanguageKey = "QtLanguage";
inline constexpr const char* kEarlierQtLanguageKey = "AppleLanguages";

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

public:
    using PreferredLanguages = std::function<QStringList()>;

    // Reads the stored choice (anything unrecognised is `system`) and puts its language in effect,
    // writing nothing back but the entry for Qt's texts (kQtLanguageKey). `settings` must outlive this object;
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
