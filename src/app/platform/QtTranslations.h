// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTranslator>

#include <memory>

class QCoreApplication;

namespace vek {

// The language Qt's own texts (standard dialogs and buttons) should use in this process: the code
// the language choice stored for the next start ("vi" or "en"), else the system's.
QString qtTranslationCode(QSettings& settings, const QStringList& preferredLanguages);

// Loads Qt's own translations "qtbase_<code>" from Qt's translations folder and installs them in
// `app`. The caller keeps the translator alive; none when Qt has no translations for the code.
std::unique_ptr<QTranslator> installQtTranslations(QCoreApplication& app, const QString& code);

}  // namespace vek
