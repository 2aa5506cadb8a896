// SPDX-License-Identifier: GPL-3.0-or-later
// The language menu opened as a user opens it: its note wraps instead of widening the menu.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QWidgetAction>

#include "ViewTestSupport.h"

namespace vek {
namespace {

TEST(LanguageMenu, TheNoteWrapsAndTheMenuStaysNarrow) {
    test::ViewFixture f;
    BackupView& view = f.show();
    for (AppLanguage language : {AppLanguage::vi, AppLanguage::en}) {
        SCOPED_TRACE(language == AppLanguage::vi ? "vi" : "en");
        f.lang.setChoice(language);
        ASSERT_TRUE(test::waitUntil([&] { return f.lang.choice() == language; }));
        QMenu* menu = view.findChild<QToolButton*>(QStringLiteral("languageMenu"))->menu();
        menu->popup(QPoint(0, 0));
        ASSERT_TRUE(test::waitUntil([&] { return menu->isVisible(); }));

        auto* note = menu->findChild<QWidgetAction*>(QStringLiteral("languageNote"));
        ASSERT_TRUE(note);
        auto* text = qobject_cast<QLabel*>(note->defaultWidget());
        ASSERT_TRUE(text);
        EXPECT_EQ(text->text(), note->text());
        EXPECT_TRUE(text->isVisible());
        EXPECT_FALSE(text->isEnabled()) << "a note, not a choice";
        // Two lines or more, every one of them shown, in a menu about as wide as a short paragraph.
        EXPECT_GE(text->height(), 2 * text->fontMetrics().lineSpacing());
        EXPECT_GE(text->height(), text->heightForWidth(text->width()));
        EXPECT_LE(menu->width(), 400);
        EXPECT_TRUE(menu->rect().contains(QRect(text->mapTo(menu, QPoint()), text->size())));
        menu->hide();
    }
}

}  // namespace
}  // namespace vek
