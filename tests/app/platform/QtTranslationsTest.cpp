// SPDX-License-Identifier: GPL-3.0-or-later
// Qt's own translations, loaded from Qt's catalogue folder into the running application.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>

#include "app/platform/QtTranslations.h"

namespace {

TEST(QtTranslations, InstalledTranslationsReachQtsOwnTexts) {
    // Neither of our languages has a Qt catalogue with content here (English is Qt's own language),
    // so a catalogue that ships everywhere shows the loading works.
    const QString german = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_de.qm");
    if (!QFile::exists(german)) GTEST_SKIP() << "no Qt translations installed (qt6-translations-l10n)";
    auto translator = vek::installQtTranslations(*QCoreApplication::instance(), QStringLiteral("de"));
    ASSERT_NE(translator, nullptr);
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
    translator.reset();
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

}  // namespace
