// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/views/LanguageMenu.h"

#include <QActionGroup>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QWidgetAction>

#include "app/model/LanguageChoice.h"
#include "app/model/QtText.h"
#include "app/views/Style.h"
#include "core/lang/AppLanguage.h"

namespace vek {

namespace {

// A menu item is one line as wide as its text: the note, a sentence, would make the whole menu as
// wide. As a label of its own it wraps at the width of a short paragraph.
constexpr int kNoteWidth = 320;

QWidgetAction* wrappedNote(const QString& text, QMenu* menu) {
    auto* note = new QWidgetAction(menu);
    // The action keeps the text as well, for what reads menus out rather than looking at them.
    note->setText(text);
    auto* label = new QLabel(text, menu);
    label->setObjectName(QStringLiteral("languageNoteText"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // Lined up with the items' text, which starts after the column of check marks.
    const int inset = menu->style()->pixelMetric(QStyle::PM_MenuHMargin, nullptr, menu) +
                      menu->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, menu) + 8;
    label->setContentsMargins(inset, 4, 8, 4);
    // A menu asks its items for their size hint only, never for a height at a width: the height is
    // fixed here for the width.
    label->setFixedWidth(kNoteWidth);
    label->setFixedHeight(label->heightForWidth(kNoteWidth));
    note->setDefaultWidget(label);
    return note;
}

}  // namespace

LanguageMenu::LanguageMenu(LanguageChoice& lang, QWidget* parent)
    : QToolButton(parent), lang_(lang), menu_(new QMenu(this)) {
    setObjectName(QStringLiteral("languageMenu"));
    setIcon(style::icon({"preferences-desktop-locale"}, "globe"));
    setProperty("iconName", QStringLiteral("preferences-desktop-locale"));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAutoRaise(true);
    setPopupMode(QToolButton::InstantPopup);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMenu(menu_);
    connect(&lang_, &LanguageChoice::choiceChanged, this, &LanguageMenu::redraw);
    redraw();
}

void LanguageMenu::redraw() {
    // The two language names are written in their own language, never translated.
    setText(lang_.code() == QLatin1String("vi") ? QStringLiteral("Tiếng Việt") : QStringLiteral("English"));
    setToolTip(qL("Ngôn ngữ"));

    menu_->clear();
    QAction* title = menu_->addAction(qL("Ngôn ngữ"));
    title->setObjectName(QStringLiteral("languageTitle"));
    title->setEnabled(false);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);

    auto* group = new QActionGroup(menu_);
    group->setExclusive(true);
    for (AppLanguage language : kAllAppLanguages) {
        QAction* entry = menu_->addAction(qs(appLanguageTitle(language)));
        entry->setObjectName(QStringLiteral("language-") + qs(std::string(appLanguageId(language))));
        entry->setCheckable(true);
        entry->setChecked(language == lang_.choice());
        group->addAction(entry);
        // Queued: the menu is rebuilt when the choice changes, which must not happen inside its own action.
        connect(entry, &QAction::triggered, this, [this, language] {
            QMetaObject::invokeMethod(
                this, [this, language] { lang_.setChoice(language); }, Qt::QueuedConnection);
        });
    }
    menu_->addSeparator();
    QWidgetAction* note = wrappedNote(qL("Menu và hộp thoại của macOS đổi ngôn ngữ sau khi mở lại app."), menu_);
    note->setObjectName(QStringLiteral("languageNote"));
    note->setEnabled(false);
    menu_->addAction(note);
}

}  // namespace vek
