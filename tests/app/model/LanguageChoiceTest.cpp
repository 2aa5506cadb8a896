#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QFile>

#include <map>

#include "app/model/LanguageChoice.h"
#include "app/platform/QtTranslations.h"
#include "app/platform/SystemLanguages.h"
#include "core/lang/Translate.h"
#include "support/TempDir.h"

namespace {

using vek::AppLanguage;
using vek::LanguageChoice;

const QString kChoiceKey = QStringLiteral("VekLanguage");
const QString kQtKey = QStringLiteral("AppleLanguages");

// A settings file of its own per test, and a language state that is not the process-wide one.
class LanguageChoiceTest : public ::testing::Test {
protected:
    QString path() const { return QString::fromStdString((dir_ / "settings.ini").string()); }
    std::unique_ptr<QSettings> settings() { return vek::openSettingsFile(path()); }
    LanguageChoice::PreferredLanguages system(QStringList preferred) {
        return [preferred] { return preferred; };
    }
    vek::test::TempDir dir_;
    vek::Lang lang_;
};

TEST_F(LanguageChoiceTest, NothingStoredFollowsTheSystem) {
    struct Case {
        QStringList preferred;
        const char* code;
    };
    for (const Case& c : {Case{{QStringLiteral("vi-VN")}, "vi"}, Case{{QStringLiteral("en-GB")}, "en"}, Case{{}, "en"}}) {
        auto store = settings();
        store->setValue(kQtKey, QStringList{QStringLiteral("en")});  // left over from an earlier choice
        LanguageChoice choice(*store, system(c.preferred), lang_);
        EXPECT_EQ(choice.choice(), AppLanguage::system);
        EXPECT_EQ(lang_.code(), c.code);
        EXPECT_EQ(lang_.table("Theo hệ thống").has_value(), std::string(c.code) == "en");
        EXPECT_FALSE(store->contains(kQtKey)) << "the override must go while the system decides";
        EXPECT_FALSE(store->contains(kChoiceKey)) << "reading the choice writes nothing back";
    }
}

TEST_F(LanguageChoiceTest, UnrecognisedStoredChoiceIsTheSystem) {
    for (const QVariant& stored : {QVariant(QStringLiteral("fr")), QVariant(5), QVariant(QStringLiteral("EN")),
                                   QVariant(QStringList{QStringLiteral("en"), QStringLiteral("vi")})}) {
        auto store = settings();
        store->setValue(kChoiceKey, stored);
        store->sync();
        auto reread = settings();  // read back through the file, as at the next start
        LanguageChoice choice(*reread, system({QStringLiteral("vi")}), lang_);
        EXPECT_EQ(choice.choice(), AppLanguage::system) << stored.toString().toStdString();
        EXPECT_EQ(lang_.code(), "vi");
    }
}

TEST_F(LanguageChoiceTest, ChoosingStoresReloadsThenNotifies) {
    auto store = settings();
    LanguageChoice choice(*store, system({QStringLiteral("en-US")}), lang_);
    std::vector<std::string> codesSeenBySignal;
    QObject::connect(&choice, &LanguageChoice::choiceChanged, [&] { codesSeenBySignal.push_back(lang_.code()); });

    choice.setChoice(AppLanguage::vi);
    EXPECT_EQ(store->value(kChoiceKey).toString(), QStringLiteral("vi"));
    EXPECT_EQ(store->value(kQtKey).toStringList(), QStringList{QStringLiteral("vi")});
    EXPECT_EQ(lang_.code(), "vi");
    EXPECT_FALSE(lang_.table("Theo hệ thống").has_value());

    choice.setChoice(AppLanguage::en);
    EXPECT_EQ(store->value(kChoiceKey).toString(), QStringLiteral("en"));
    EXPECT_EQ(store->value(kQtKey).toStringList(), QStringList{QStringLiteral("en")});
    EXPECT_EQ(lang_.translate("Theo hệ thống"), "System language");

    choice.setChoice(AppLanguage::system);
    EXPECT_EQ(store->value(kChoiceKey).toString(), QStringLiteral("system"));
    EXPECT_FALSE(store->contains(kQtKey));
    EXPECT_EQ(lang_.code(), "en");

    EXPECT_EQ(codesSeenBySignal, (std::vector<std::string>{"vi", "en", "en"}));
}

TEST_F(LanguageChoiceTest, ChoosingTheSameAgainStillWritesAndReloads) {
    auto store = settings();
    LanguageChoice choice(*store, system({QStringLiteral("vi")}), lang_);
    choice.setChoice(AppLanguage::en);
    store->remove(kChoiceKey);
    store->remove(kQtKey);
    lang_.install("vi", {});
    int changed = 0;
    QObject::connect(&choice, &LanguageChoice::choiceChanged, [&] { ++changed; });

    choice.setChoice(AppLanguage::en);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(store->value(kChoiceKey).toString(), QStringLiteral("en"));
    EXPECT_EQ(store->value(kQtKey).toStringList(), QStringList{QStringLiteral("en")});
    EXPECT_EQ(lang_.code(), "en");
}

TEST_F(LanguageChoiceTest, ChoiceSurvivesToTheNextStart) {
    {
        auto store = settings();
        LanguageChoice(*store, system({QStringLiteral("vi")}), lang_).setChoice(AppLanguage::en);
    }
    lang_.install("vi", {});
    auto store = settings();
    LanguageChoice again(*store, system({QStringLiteral("vi")}), lang_);
    EXPECT_EQ(again.choice(), AppLanguage::en);
    EXPECT_EQ(again.code(), QStringLiteral("en"));
    EXPECT_EQ(vek::qtTranslationCode(*store, {QStringLiteral("vi")}), QStringLiteral("en"));
}

TEST_F(LanguageChoiceTest, QtTextsFollowTheStoredCodeElseTheSystem) {
    auto store = settings();
    const QStringList vietnamese{QStringLiteral("vi_VN.UTF-8")};
    EXPECT_EQ(vek::qtTranslationCode(*store, vietnamese), QStringLiteral("vi"));
    store->setValue(kQtKey, QStringList{QStringLiteral("en")});
    EXPECT_EQ(vek::qtTranslationCode(*store, vietnamese), QStringLiteral("en"));
    // The code becomes part of a file name: nothing but our two codes is taken from the file.
    store->setValue(kQtKey, QStringList{QStringLiteral("../../tmp/x")});
    EXPECT_EQ(vek::qtTranslationCode(*store, vietnamese), QStringLiteral("vi"));

    EXPECT_EQ(vek::installQtTranslations(*QCoreApplication::instance(), QStringLiteral("xx")), nullptr);
}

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

TEST(SystemLanguages, EnvironmentDecidesInTheDesktopsOrder) {
    using Env = std::map<std::string, QString>;
    struct Case {
        const char* name;
        Env env;
        QStringList expected;
    };
    const QStringList ui{QStringLiteral("fr-FR"), QStringLiteral("en-US")};
    const Case cases[] = {
        {"LANGUAGE first entry wins", {{"LANGUAGE", QStringLiteral("vi:en")}, {"LANG", QStringLiteral("en_US.UTF-8")}},
         {QStringLiteral("vi")}},
        {"empty LANGUAGE entries are skipped", {{"LANGUAGE", QStringLiteral(":en_GB")}}, {QStringLiteral("en_GB")}},
        {"LC_ALL before LC_MESSAGES and LANG",
         {{"LC_ALL", QStringLiteral("vi_VN.UTF-8")}, {"LC_MESSAGES", QStringLiteral("de_DE")}, {"LANG", QStringLiteral("C")}},
         {QStringLiteral("vi_VN.UTF-8")}},
        {"empty values do not count", {{"LANGUAGE", QString()}, {"LC_ALL", QString()}, {"LANG", QStringLiteral("vi_VN")}},
         {QStringLiteral("vi_VN")}},
        {"nothing set: the locale's list", {}, ui},
    };
    for (const Case& c : cases) {
        auto lookup = [&](const char* name) {
            auto it = c.env.find(name);
            return it == c.env.end() ? QString() : it->second;
        };
        EXPECT_EQ(vek::preferredLanguagesFrom(lookup, ui), c.expected) << c.name;
    }
}

}  // namespace
