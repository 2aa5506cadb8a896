// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/DesktopEntry.h"

#include <QList>

namespace vek {
namespace {

// Converts between plain text and the escaped values of desktop entry files. Reading splits the
// content into lines, keeps the keys of the leading group and undoes the backslash escapes.
// Writing applies those escapes, and an Exec argument is quoted first, so it carries two layers.
// Reading undoes only the outer one: an Exec value comes back with its quotes and doubled percent
// signs.
QString unescapeValue(QStringView raw) {
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        QChar c = raw[i];
        // A backslash that ends the value has nothing to escape and is kept.
        if (c != QLatin1Char('\\') || i + 1 >= raw.size()) {
            out += c;
            continue;
        }
        QChar next = raw[++i];
        switch (next.unicode()) {
            case 's': out += QLatin1Char(' '); break;
            case 'n': out += QLatin1Char('\n'); break;
            case 't': out += QLatin1Char('\t'); break;
            case 'r': out += QLatin1Char('\r'); break;
            case '\\': out += QLatin1Char('\\'); break;
            // An unknown escape keeps its backslash, so no character is lost.
            default: out += c; out += next;
        }
    }
    return out;
}

}  // namespace

QString desktopValue(const QString& value) {
    QString out;
    out.reserve(value.size() + 8);
    for (QChar c : value) {
        switch (c.unicode()) {
            case '\\': out += QLatin1String("\\\\"); break;
            case '\n': out += QLatin1String("\\n"); break;
            case '\t': out += QLatin1String("\\t"); break;
            case '\r': out += QLatin1String("\\r"); break;
            default: out += c;
        }
    }
    return out;
}

std::optional<QMap<QString, QString>> readDesktopEntry(const QByteArray& content) {
    QMap<QString, QString> keys;
    bool inEntry = false;
    bool sawGroup = false;
    const QList<QByteArray> lines = content.split('\n');
    for (const QByteArray& rawLine : lines) {
        // Trimming also drops the carriage return of a CRLF line.
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            if (!sawGroup && line != QLatin1String("[Desktop Entry]")) return std::nullopt;
            if (sawGroup && inEntry) break;  // later groups (actions) do not matter here
            sawGroup = true;
            inEntry = true;
            continue;
        }
        if (!inEntry) return std::nullopt;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Skips a line without an equals sign (-1) or with an empty key (0).
        if (equals <= 0) continue;
        const QString key = line.left(equals).trimmed();
        // The first of duplicate keys wins. Trimming comes before unescaping, so a leading space
        // written as \s survives.
        if (!keys.contains(key)) keys.insert(key, unescapeValue(QStringView(line).mid(equals + 1).trimmed()));
    }
    if (!sawGroup) return std::nullopt;
    return keys;
}

QString execArgument(const QString& argument) {
    QString quoted = QStringLiteral("\"");
    for (QChar c : argument) {
        switch (c.unicode()) {
            case '"':
            case '`':
            case '$':
            case '\\':
                quoted += QLatin1Char('\\');
                quoted += c;
                break;
            case '%': quoted += QLatin1String("%%"); break;
            default: quoted += c;
        }
    }
    quoted += QLatin1Char('"');
    // The quoting backslashes are doubled here: a$b becomes "a\$b", then "a\\$b".
    return desktopValue(quoted);
}

}  // namespace vek
