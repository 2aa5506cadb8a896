// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <optional>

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

// The options QApplication and its X11 platform take from the command line themselves, written with
// one dash or two; "=value" is also accepted after those with a value.
struct QtOption {
    const char* name;
    bool takesValue;
};
constexpr QtOption kQtOptions[] = {
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowtitle", true},
    {"qwindowicon", true},     {"geometry", true},
    {"title", true},           {"icon", true},
    {"session", true},         {"qmljsdebugger", true},
    {"style", true},           {"stylesheet", true},
    {"display", true},         {"name", true},
    {"visual", true},          {"reverse", false},
    {"testability", false},    {"widgetcount", false},
    {"nograb", false},         {"dograb", false},
    {"sync", false},           {"qdevel", false},
    {"qdebug", false},
};

// The Qt option `argument` is, if any, and whether its value is the next argument.
std::optional<bool> qtOptionTakingNext(const QString& argument) {
    if (!argument.startsWith(QLatin1Char('-'))) return std::nullopt;
    const QString written = argument.mid(argument.startsWith(QStringLiteral("--")) ? 2 : 1);
    const QString name = written.section(QLatin1Char('='), 0, 0);
    const bool withValue = name != written;
    for (const QtOption& option : kQtOptions)
        if (name == QLatin1String(option.name) && (option.takesValue || !withValue))
            return option.takesValue && !withValue;
    return std::nullopt;
}

// The arguments without Qt's own options, which QApplication takes out when it is made: the
// command line is answered before, where there may be no display to make it with.
QStringList withoutQtOptions(const QStringList& arguments) {
    QStringList kept = arguments.mid(0, 1);
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QStringLiteral("--")) return kept + arguments.mid(i);
        const std::optional<bool> qt = qtOptionTakingNext(arguments[i]);
        if (!qt)
            kept.append(arguments[i]);
        else if (*qt)
            ++i;
    }
    return kept;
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

CommandLineAnswer answerCommandLine(const QStringList& given) {
    const QStringList arguments = withoutQtOptions(given);
    // A start, from the menu or at login, reads no settings here: the language is only looked up
    // when there is something to print.
    {
        QCommandLineParser parser;
        const Options options(parser);
        if (parser.parse(arguments) && parser.positionalArguments().isEmpty() && !parser.isSet(options.help) &&
            !parser.isSet(options.version))
            return {std::nullopt, parser.isSet(options.autostart)};
    }
    // The help names the program as it was called, which the parser asks the application object for.
    QByteArray program = arguments.value(0).toLocal8Bit();
    int argc = 1;
    char* argv[] = {program.data(), nullptr};
    std::optional<QCoreApplication> printing;
    if (!QCoreApplication::instance()) printing.emplace(argc, argv);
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
