// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <cstdio>

#include "app/AppInfo.h"
#include "app/model/LanguageChoice.h"
#include "app/model/QtText.h"
#include "app/platform/QtTranslations.h"
#include "app/platform/SystemLanguages.h"
#include "core/lang/Lang.h"

namespace vek {
namespace {

// The language the window would use, read from the settings without writing to them (the window's
// own language state is made later, when the application starts).
void useTheWindowsLanguage() {
    auto settings = openUserSettings();
    const std::string code = qtTranslationCode(*settings, systemPreferredLanguages()).toStdString();
    auto table = builtinTable(code);
    Lang::shared().install(code, table ? std::move(*table) : TranslationTable{});
}

void print(std::FILE* stream, const QString& text) { std::fputs(text.toUtf8().constData(), stream); }

QString optionAsWritten(const QString& name) {
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

}  // namespace

std::optional<int> answerCommandLine(const QStringList& arguments) {
    // The usual start, from the menu or at login, reads no settings here.
    if (arguments.size() <= 1) return std::nullopt;
    useTheWindowsLanguage();

    QCommandLineParser parser;
    parser.setApplicationDescription(
        qL("Sao lưu các thư mục đã chọn sang ổ ngoài hoặc thư mục đồng bộ, từ khay hệ thống."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, qL("Hiện hướng dẫn này rồi thoát."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     qL("Hiện tên và phiên bản của chương trình rồi thoát."));
    parser.addOption(help);
    parser.addOption(version);

    const bool parsed = parser.parse(arguments);
    if (parsed && parser.isSet(help)) {
        print(stdout, parser.helpText());
        return 0;
    }
    if (parsed && parser.isSet(version)) {
        print(stdout, QStringLiteral(VEK_APP_NAME " " VEK_APP_VERSION "\n"));
        return 0;
    }
    if (parsed && parser.positionalArguments().isEmpty()) return std::nullopt;

    QString problem;
    if (!parser.unknownOptionNames().isEmpty())
        problem =
            qL("Không có tùy chọn “%@”.", optionAsWritten(parser.unknownOptionNames().constFirst()).toStdString());
    else if (!parsed)
        problem = parser.errorText();
    else
        problem = qL("Chương trình không nhận đối số “%@”.", parser.positionalArguments().constFirst().toStdString());
    print(stderr, problem + QStringLiteral("\n\n") + parser.helpText());
    return 2;
}

}  // namespace vek
