// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/StartRefusal.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <string>

#include "app/AppInfo.h"
#include "app/model/LanguageChoice.h"
#include "app/model/QtText.h"
#include "app/platform/QtTranslations.h"
#include "app/platform/SystemLanguages.h"

namespace vek {

int refuseStart(QApplication& app, std::optional<qint64> holder) {
    auto settings = openUserSettings();
    const LanguageChoice language(*settings, &systemPreferredLanguages);
    const auto qtTranslator = installQtTranslations(app, qtTranslationCode(*settings, systemPreferredLanguages()));
    const QString why =
        holder ? qL("VekBackup không mở được: bản đang chạy (tiến trình %@) không trả lời. Hãy đợi nó hoặc kết "
                    "thúc tiến trình đó, rồi mở lại.",
                    std::to_string(*holder))
               : qL("VekBackup không mở được: bản đang chạy không trả lời. Hãy đợi nó hoặc kết thúc nó, rồi mở lại.");
    // Standard error first: the box waits for a click, and a launch from a terminal or a script
    // has its answer at once.
    std::fputs((why + QLatin1Char('\n')).toUtf8().constData(), stderr);
    std::fflush(stderr);
    QMessageBox::critical(nullptr, QStringLiteral(VEK_APP_NAME), why);
    return 1;
}

}  // namespace vek
