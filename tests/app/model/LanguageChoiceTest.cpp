// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "app/model/LanguageChoice.h"
#include "app/platform/QtTranslations.h"
#include "core/lang/Translate.h"
#include "support/TempDir.h"

namespace {

using vek::AppLanguage;
using vek::LanguageChoice;

// Written out as literals, so a stored key renamed in the program fails here instead of quietly
// losing what users' files already hold.
const QString kChoiceKey = QStringLiteral("VekLanguage");
const QString kQtKey = QStringLiteral("QtLanguage");
const QString kEarlierQtKey = QStringLiteral("AppleLanguages");

// A settings file of its own per test, and a language state that is not the process-wide one.
class LanguageChoiceTest : public ::testing::Test {
protected:
    QString path() const { return QString::fromStdString((dir_ / "settings.ini").string()); }
    // Opens the same file anew on each call. The folder lasts for the whole test, so what one
    // round of a loop stores is still there in the next. Tests declare the store before the
    // LanguageChoice that refers to it, so that it is destroyed after it.
    std::unique_ptr<QSettings> settings() { return vek::openSettingsFile(path()); }
    // The list is captured by value, so the returned function stays valid after the argument is
    // gone.
    LanguageChoice::PreferredLanguages system(QStringList preferred) {
        return [preferred] { return preferred; };
    }
    vek::test::TempDir dir_;
    // Also shared by the rounds of a loop: each one starts with the language the round before left
    // in effect.
    vek::Lang lang_;
};

TEST_F(LanguageChoiceTest, NothingStoredFollowsTheSystem) {
    struct Case {
        QStringList preferred;
        const char* code;
    };
    // An empty list of preferred languages ends in English.
    for (const Case& c :
         {Case{{QStringLiteral("vi-VN")}, "vi"}, Case{{QStringLiteral("en-GB")}, "en"}, Case{{}, "en"}}) {
        auto store = settings();
        store->setValue(kQtKey, QStringList{QStringLiteral("en")});  // left over from an earlier choice
        // Construction alone applies the stored choice: no setter is called, yet the language is
        // loaded and the override removed.
        LanguageChoice choice(*store, system(c.preferred), lang_);
        EXPECT_EQ(choice.choice(), AppLanguage::system);
        EXPECT_EQ(lang_.code(), c.code);
        // The keys are the Vietnamese texts themselves, so this one has a table entry under
        // English and none under Vietnamese.
        EXPECT_EQ(lang_.table("Theo hệ thống").has_value(), std::string(c.code) == "en");
        EXPECT_FALSE(store->contains(kQtKey)) << "the override must go while the system decides";
        EXPECT_FALSE(store->contains(kChoiceKey)) << "reading the choice writes nothing back";
    }
}

TEST_F(LanguageChoiceTest, UnrecognisedStoredChoiceIsTheSystem) {
    // The match is exact, case included: "EN" does not count as "en", nor does a list that merely
    // contains a known code.
    for (const QVariant& stored : {QVariant(QStringLiteral("fr")), QVariant(5), QVariant(QStringLiteral("EN")),
                                   QVariant(QStringList{QStringLiteral("en"), QStringLiteral("vi")})}) {
        auto store = settings();
        store->setValue(kChoiceKey, stored);
        store->sync();
        auto reread = settings();  // read back through the file, as at the next start
        LanguageChoice choice(*reread, system({QStringLiteral("vi")}), lang_);
        // For the two-item list the message is blank: QVariant turns a string list into a string
        // only when it holds exactly one item.
        EXPECT_EQ(choice.choice(), AppLanguage::system) << stored.toString().toStdString();
        EXPECT_EQ(lang_.code(), "vi");
    }
}

TEST_F(LanguageChoiceTest, ChoosingStoresReloadsThenNotifies) {
    auto store = settings();
    LanguageChoice choice(*store, system({QStringLiteral("en-US")}), lang_);
    std::vector<std::string> codesSeenBySignal;
    // Records the code in effect at the moment of the signal; a signal sent before the reload
    // would record the previous language.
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
    // Going back to the system stores the word "system", while the override for Qt's texts is
    // removed rather than rewritten.
    EXPECT_EQ(store->value(kChoiceKey).toString(), QStringLiteral("system"));
    EXPECT_FALSE(store->contains(kQtKey));
    EXPECT_EQ(lang_.code(), "en");

    // The last step goes from "en" to the system's "en-US", which is "en" again: the signal
    // follows each choice made, not each change of code.
    EXPECT_EQ(codesSeenBySignal, (std::vector<std::string>{"vi", "en", "en"}));
}

TEST_F(LanguageChoiceTest, ChoosingTheSameAgainStillWritesAndReloads) {
    auto store = settings();
    LanguageChoice choice(*store, system({QStringLiteral("vi")}), lang_);
    choice.setChoice(AppLanguage::en);
    // Store and language are changed behind the object's back while its own choice is still
    // English. A setter that returned early on an equal value would leave all three stale.
    store->remove(kChoiceKey);
    store->remove(kQtKey);
    lang_.install("vi", {});
    int changed = 0;
    // Connected after the first choice, so only the second one is counted.
    QObject::connect(&choice, &LanguageChoice::choiceChanged, [&] { ++changed; });

    choice.setChoice(AppLanguage::en);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(store->value(kChoiceKey).toString(), QStringLiteral("en"));
    EXPECT_EQ(store->value(kQtKey).toStringList(), QStringList{QStringLiteral("en")});
    EXPECT_EQ(lang_.code(), "en");
}

// Vietnamese shows its keys as written, except the few that name another desktop's tools, which
// its own table rewords; whichever way Vietnamese came into effect.
TEST_F(LanguageChoiceTest, VietnameseRewordsOnlyTheKeysOfItsTable) {
    const std::string finder = "Mở bản sao trong Finder";
    for (AppLanguage way : {AppLanguage::vi, AppLanguage::system}) {
        auto store = settings();
        LanguageChoice choice(*store, system({QStringLiteral("vi-VN")}), lang_);
        // English in between makes the next choice really load Vietnamese, which the constructor
        // had already put into effect.
        choice.setChoice(AppLanguage::en);
        choice.setChoice(way);
        EXPECT_EQ(lang_.code(), "vi");
        EXPECT_EQ(lang_.translate(finder), "Mở bản sao trong trình quản lý file");
        // translate() falls back to the key itself, while table() below reports that there is no
        // entry.
        EXPECT_EQ(lang_.translate("Theo hệ thống"), "Theo hệ thống")
            << "a key missing from the table is shown as written";
        EXPECT_FALSE(lang_.table("Theo hệ thống").has_value());
    }
}

TEST_F(LanguageChoiceTest, ChoiceSurvivesToTheNextStart) {
    {
        auto store = settings();
        // The temporary object ends with this statement and the store with the block; QSettings
        // writes pending changes when destroyed, so no sync is needed.
        LanguageChoice(*store, system({QStringLiteral("vi")}), lang_).setChoice(AppLanguage::en);
    }
    lang_.install("vi", {});
    auto store = settings();
    // The system says Vietnamese here, so English can only come from the file.
    LanguageChoice again(*store, system({QStringLiteral("vi")}), lang_);
    EXPECT_EQ(again.choice(), AppLanguage::en);
    EXPECT_EQ(again.code(), QStringLiteral("en"));
    EXPECT_EQ(vek::qtTranslationCode(*store, {QStringLiteral("vi")}), QStringLiteral("en"));
}

TEST_F(LanguageChoiceTest, QtTextsFollowTheStoredCodeElseTheSystem) {
    auto store = settings();
    // A locale name with underscore and encoding, unlike the "vi-VN" form above; it too must come
    // down to "vi".
    const QStringList vietnamese{QStringLiteral("vi_VN.UTF-8")};
    EXPECT_EQ(vek::qtTranslationCode(*store, vietnamese), QStringLiteral("vi"));
    store->setValue(kQtKey, QStringList{QStringLiteral("en")});
    EXPECT_EQ(vek::qtTranslationCode(*store, vietnamese), QStringLiteral("en"));
    // The code becomes part of a file name: nothing but our two codes is taken from the file.
    store->setValue(kQtKey, QStringList{QStringLiteral("../../tmp/x")});
    // A refused value counts as none stored, so the system's list decides.
    EXPECT_EQ(vek::qtTranslationCode(*store, vietnamese), QStringLiteral("vi"));

    // instance() is dereferenced, so the test program must have created its application object
    // before this runs.
    EXPECT_EQ(vek::installQtTranslations(*QCoreApplication::instance(), QStringLiteral("xx")), nullptr);
}

// A file an earlier release wrote keeps the language of Qt's texts under another name: it is read
// until the new name exists, and the first reload moves it, whatever the choice.
TEST_F(LanguageChoiceTest, EarlierKeyForQtTextsIsReadThenMoved) {
    const QStringList vietnamese{QStringLiteral("vi_VN.UTF-8")};
    for (const char* chosen : {"en", "vi", "system"}) {
        auto store = settings();
        // The round before ends with the new key at "en", which would win over the earlier key
        // when "vi" is read below.
        store->clear();
        store->setValue(kChoiceKey, QString::fromLatin1(chosen));
        if (std::string(chosen) != "system") store->setValue(kEarlierQtKey, QStringList{QString::fromLatin1(chosen)});
        // Read before any LanguageChoice exists, so the answer comes from the earlier key, or for
        // "system", where none was written, from the list.
        EXPECT_EQ(vek::qtTranslationCode(*store, vietnamese),
                  std::string(chosen) == "system" ? QStringLiteral("vi") : QString::fromLatin1(chosen));

        LanguageChoice choice(*store, system(vietnamese), lang_);
        EXPECT_FALSE(store->contains(kEarlierQtKey)) << chosen;
        if (std::string(chosen) == "system")
            EXPECT_FALSE(store->contains(kQtKey));
        else
            EXPECT_EQ(store->value(kQtKey).toStringList(), QStringList{QString::fromLatin1(chosen)}) << chosen;
        // The new key wins over a stale old one.
        store->setValue(kEarlierQtKey, QStringList{QStringLiteral("vi")});
        store->setValue(kQtKey, QStringList{QStringLiteral("en")});
        // Both the earlier key and the system's list say "vi", so "en" proves that the new key was
        // read.
        EXPECT_EQ(vek::qtTranslationCode(*store, vietnamese), QStringLiteral("en"));
    }
}

}  // namespace
