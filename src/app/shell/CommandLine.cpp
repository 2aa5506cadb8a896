// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "app/AppInfo.h"
#include "app/model/LanguageChoice.h"
#include "app/model/QtText.h"
#include "app/platform/LoginItem.h"
#include "app/platform/QtTranslations.h"
#include "app/platform/SystemLanguages.h"
#include "core/lang/Lang.h"

namespace vek {
namespace {

// Answers the program's arguments before the application is made. Qt's own options are taken out,
// then the rest is parsed quietly; only when help, the version or an error must be printed is it
// parsed a second time, with the language installed. The language has to be installed before the
// second Options is built, since its constructor looks the texts up. remoteRequest() runs in both
// passes: the first time for the request it builds, the second for the wording of a problem.
void print(std::FILE* stream, const QString& text) { std::fputs(text.toUtf8().constData(), stream); }

// The parser reports unknown names without their dashes; “x” becomes “-x” and “foo” becomes
// “--foo”.
QString optionAsWritten(const QString& name) {
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// The options QApplication and its X11 platform take from the command line themselves, written with
// one dash or two; "=value" is also accepted after those with a value.
struct QtOption {
    const char* name;
    bool takesValue;
};
// An option missing from this table stays among the arguments and is refused by the parser as
// unknown.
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
    // Three results: none for an argument that is not Qt's, true when the next argument is its
    // value, false when it stands alone. “-platform” gives true, “--platform=xcb” false, and
    // “-reverse=1” none, as that option takes no value.
    if (!argument.startsWith(QLatin1Char('-'))) return std::nullopt;
    // “--style=fusion” is cut to “style=fusion”, and the part before the first “=” is the name.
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
    // The program's path is kept unexamined; for an empty list this is empty too and the loop does
    // not run.
    QStringList kept = arguments.mid(0, 1);
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        // After “--” nothing is an option any more, so the rest passes unchanged, with the “--”
        // itself for the parser to see.
        if (arguments[i] == QStringLiteral("--")) return kept + arguments.mid(i);
        // Skipping the value as well keeps “xcb” of “-platform xcb” from being taken for a stray
        // argument. If the value is missing at the end, the index passes the size and the loop
        // simply stops.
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
    // The initialisers follow the order in which the members are declared at the end of the
    // struct; a new option goes in the same place in both, and needs its addOption() below.
    explicit Options(QCommandLineParser& parser)
        : help({QStringLiteral("h"), QStringLiteral("help")}, qL("Hiện hướng dẫn này rồi thoát.")),
          version({QStringLiteral("v"), QStringLiteral("version")},
                  qL("Hiện tên và phiên bản của chương trình rồi thoát.")),
          autostart(QString::fromLatin1(kAutostartOption),
                    qL("Chạy nền mà không mở cửa sổ, như khi được mở lúc đăng nhập.")),
          restore(QStringLiteral("restore"),
                  qL("Mở cửa sổ khôi phục ở file hay thư mục này (trong thư mục gốc hoặc bản sao của một việc)."),
                  qL("đường-dẫn")),
          status(QStringLiteral("status"),
                 qL("In tình trạng từng việc: lần sao lưu cuối, kết quả, quá hạn, ổ có mặt.")),
          json(QStringLiteral("json"), qL("Với --status: in dạng JSON cho script và giám sát.")),
          run(QStringLiteral("run"), qL("Sao lưu ngay việc này (theo tên hoặc mã)."), qL("việc")),
          wait(QStringLiteral("wait"), qL("Với --run: chờ lần sao lưu xong và thoát với kết quả của nó.")),
          deleted(QStringLiteral("deleted"),
                  qL("Với --restore trên một thư mục: chỉ hiện những file bản sao còn giữ mà thư mục không còn.")) {
        // The statuses are written out by hand here and have to match the constants in
        // `exitStatus`.
        parser.setApplicationDescription(
            qL("Sao lưu các thư mục đã chọn sang ổ ngoài hoặc thư mục đồng bộ, từ khay hệ thống.") +
            QStringLiteral("\n\n") + qL("--status và --run hỏi VekBackup đang chạy.") + QStringLiteral("\n\n") +
            qL("Mã thoát:") + QStringLiteral("\n  0  ") + qL("xong") + QStringLiteral("\n  1  ") +
            qL("sao lưu lỗi; không thấy việc hay đường dẫn") + QStringLiteral("\n  2  ") + qL("dòng lệnh sai") +
            QStringLiteral("\n  3  ") + qL("VekBackup không chạy") + QStringLiteral("\n  4  ") +
            qL("VekBackup không trả lời"));
        parser.addOption(help);
        parser.addOption(version);
        parser.addOption(autostart);
        parser.addOption(restore);
        parser.addOption(status);
        parser.addOption(json);
        parser.addOption(run);
        parser.addOption(wait);
        parser.addOption(deleted);
    }
    QCommandLineOption help, version, autostart, restore, status, json, run, wait, deleted;
};

// The value of the option `name` ("--restore") as the program was given it, in bytes.
QByteArray rawValue(const std::vector<QByteArray>& raw, const QByteArray& name, const QString& parsed) {
    // Starts at 1 to pass over the program's path, and stops at “--”, after which nothing is an
    // option.
    for (std::size_t i = 1; i < raw.size(); ++i) {
        if (raw[i] == "--") break;
        if (raw[i] == name && i + 1 < raw.size()) return raw[i + 1];
        // For “--restore=/a” the name has 9 bytes, so the value starts at byte 10: “/a”. The name
        // is copied first because append() changes the array it is called on.
        if (raw[i].startsWith(QByteArray(name).append('='))) return raw[i].mid(name.size() + 1);
    }
    // Reached when no raw arguments were given, or none matches; the parsed text is then encoded
    // back to bytes.
    return parsed.toLocal8Bit();
}

// Only puts the working folder in front; “..” and links are left as they are. In /home/a, “../x”
// becomes “/home/a/../x”. This must happen in this process, as the running instance has a working
// folder of its own.
QByteArray absolute(QByteArray path) {
    if (path.startsWith('/')) return path;
    // ERANGE means the buffer is too small for the folder's name, so it doubles: 4096, 8192 and so
    // on. It is then cut at the terminating zero.
    std::string here(4096, '\0');
    while (::getcwd(here.data(), here.size()) == nullptr && errno == ERANGE) here.resize(here.size() * 2);
    here.resize(std::char_traits<char>::length(here.c_str()));
    QByteArray whole = QByteArray::fromStdString(here);
    // The root folder already ends with a slash: “/” and “x” give “/x”, not “//x”.
    if (!whole.endsWith('/')) whole += '/';
    return whole + path;
}

// What the options ask of the running instance, or why they do not go together.
std::optional<RemoteRequest> remoteRequest(const QCommandLineParser& parser, const Options& options,
                                           const std::vector<QByteArray>& raw, QString& problem) {
    // Each option set counts 1, so a sum above 1 means that two requests were mixed.
    const int asked =
        int(parser.isSet(options.restore)) + int(parser.isSet(options.status)) + int(parser.isSet(options.run));
    if (asked > 1) {
        problem = qL("Chỉ dùng một trong --restore, --status và --run mỗi lần.");
        return std::nullopt;
    }
    // The three checks of companion options come before the return for no request, so “--json”
    // alone is a problem and not an ordinary start.
    if (parser.isSet(options.json) && !parser.isSet(options.status)) {
        problem = qL("--json chỉ đi với --status.");
        return std::nullopt;
    }
    if (parser.isSet(options.wait) && !parser.isSet(options.run)) {
        problem = qL("--wait chỉ đi với --run.");
        return std::nullopt;
    }
    if (parser.isSet(options.deleted) && !parser.isSet(options.restore)) {
        problem = qL("--deleted chỉ đi với --restore.");
        return std::nullopt;
    }
    // None with `problem` still empty means there is nothing to ask; callers must look at
    // `problem` to tell this from a refusal.
    if (asked == 0) return std::nullopt;
    RemoteRequest request;
    if (parser.isSet(options.status)) {
        request.kind = RemoteRequest::Kind::status;
        request.json = parser.isSet(options.json);
    } else if (parser.isSet(options.run)) {
        request.kind = RemoteRequest::Kind::run;
        request.job = rawValue(raw, "--run", parser.value(options.run));
        request.wait = parser.isSet(options.wait);
    } else {
        request.kind = RemoteRequest::Kind::restore;
        const QByteArray path = rawValue(raw, "--restore", parser.value(options.restore));
        // Tested before absolute(), which would turn an empty path, as from “--restore=”, into the
        // working folder itself.
        if (path.isEmpty()) {
            problem = qL("--restore cần một đường dẫn.");
            return std::nullopt;
        }
        request.path = absolute(path);
        request.deleted = parser.isSet(options.deleted);
    }
    return request;
}

}  // namespace

// The window's own language state is made later, when the application starts.
void useTheWindowsLanguage() {
    auto settings = openUserSettings();
    const std::string code = qtTranslationCode(*settings, systemPreferredLanguages()).toStdString();
    auto table = builtinTable(code);
    // A language without a built-in table is still installed under its code, with an empty table.
    Lang::shared().install(code, table ? std::move(*table) : TranslationTable{});
}

CommandLineAnswer answerCommandLine(const QStringList& given, const std::vector<QByteArray>& raw) {
    const QStringList arguments = withoutQtOptions(given);
    // A start, from the menu or at login, reads no settings here: the language is only looked up
    // when there is something to print.
    {
        QCommandLineParser parser;
        // These option texts are never shown: this parser only decides whether something has to be
        // printed.
        const Options options(parser);
        QString problem;
        if (parser.parse(arguments) && parser.positionalArguments().isEmpty() && !parser.isSet(options.help) &&
            !parser.isSet(options.version)) {
            std::optional<RemoteRequest> remote = remoteRequest(parser, options, raw, problem);
            // No exit status means the start goes on, with or without a request. When there is a
            // problem, its text is dropped here and made again below in the right language.
            if (problem.isEmpty()) return {std::nullopt, parser.isSet(options.autostart), std::move(remote)};
        }
    }
    // The help names the program as it was called, which the parser asks the application object for.
    QByteArray program = arguments.value(0).toLocal8Bit();
    // QCoreApplication keeps referring to argc and argv, so these and `program` are declared
    // before `printing` and outlive it.
    int argc = 1;
    char* argv[] = {program.data(), nullptr};
    std::optional<QCoreApplication> printing;
    // Qt allows one application object at a time, so one that exists already is used.
    if (!QCoreApplication::instance()) printing.emplace(argc, argv);
    useTheWindowsLanguage();

    QCommandLineParser parser;
    const Options options(parser);
    const bool parsed = parser.parse(arguments);
    // Needs a successful parse: “--help” beside an unknown option ends as an error. Beside a stray
    // argument it still prints the help and gives 0, and it wins over “--version”.
    if (parsed && parser.isSet(options.help)) {
        print(stdout, parser.helpText());
        return {0, false, std::nullopt};
    }
    if (parsed && parser.isSet(options.version)) {
        print(stdout, QStringLiteral(VEK_APP_NAME " " VEK_APP_VERSION "\n"));
        return {0, false, std::nullopt};
    }

    // Options that do not go together, else what the parser found wrong.
    QString problem;
    // Only the text left in `problem` matters here; the request itself is discarded.
    if (parsed && parser.positionalArguments().isEmpty()) (void)remoteRequest(parser, options, raw, problem);
    if (!problem.isEmpty()) {
    } else if (!parser.unknownOptionNames().isEmpty()) {
        problem =
            qL("Không có tùy chọn “%@”.", optionAsWritten(parser.unknownOptionNames().constFirst()).toStdString());
    } else if (!parsed) {
        problem = parser.errorText();
    } else {
        // What is left parsed well and has no conflict, help or version, so the first pass can
        // only have stopped at a positional argument and the list is not empty.
        problem = qL("Chương trình không nhận đối số “%@”.", parser.positionalArguments().constFirst().toStdString());
    }
    print(stderr, problem + QStringLiteral("\n\n") + parser.helpText());
    // The same number as exitStatus::usage.
    return {2, false, std::nullopt};
}

}  // namespace vek
