// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <cstdio>

#include "app/AppInfo.h"
#include "app/model/LanguageChoice.h"
#include "app/model/QtText.h"
#include "app/platform/LoginItem.h"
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

// The program's options, added to `parser`; their texts are in the language installed at the time.
struct Options {
    explicit Options(QCommandLineParser& parser)
        : help({QStringLiteral("h"), QStringLiteral("help")}, qL("Hiện hướng dẫn này rồi thoát.")),
          version({QStringLiteral("v"), QStringLiteral("version")},
                  qL("Hiện tên và phiên bản của chương trình rồi thoát.")),
          autostart(QString::fromLatin1(kAutostartOption),
                    qL("Chạy nền mà không mở cửa sổ, như khi được mở lúc đăng nhập.")) {
        parser.setApplicationDescription(
            qL("Sao lưu các thư mục đã chọn sang ổ ngoài hoặc thư mục đồng bộ, từ khay hệ thống."));
        parser.addOption(help);
        parser.addOption(version);
        parser.addOption(autostart);
    }
    QCommandLineOption help, version, autostart;
};

}  // namespace

CommandLineAnswer answerCommandLine(const QStringList& arguments) {
    // A start, from the menu or at login, reads no settings here: the language is only looked up
    // when there is something to print.
    {
        QCommandLineParser parser;
        const Options options(parser);
        if (parser.parse(arguments) && parser.positionalArguments().isEmpty() && !parser.isSet(options.help) &&
            !parser.isSet(options.version))
            return {std::nullopt, parser.isSet(options.autostart)};
    }
    useTheWindowsLanguage();

    QCommandLineParser parser;
    const Options options(parser);
    const bool parsed = parser.parse(arguments);
    if (parsed && parser.isSet(options.help)) {
        print(stdout, parser.helpText());
        return {0};
    }
    if (parsed && parser.isSet(options.version)) {
        print(stdout, QStringLiteral(VEK_APP_NAME " " VEK_APP_VERSION "\n"));
        return {0};
    }

    QString problem;
    if (!parser.unknownOptionNames().isEmpty())
        problem =
            qL("Không có tùy chọn “%@”.", optionAsWritten(parser.unknownOptionNames().constFirst()).toStdString());
    else if (!parsed)
        problem = parser.errorText();
    else
        problem = qL("Chương trình không nhận đối số “%@”.", parser.positionalArguments().constFirst().toStdString());
    print(stderr, problem + QStringLiteral("\n\n") + parser.helpText());
    return {2};
}

}  // namespace vek
