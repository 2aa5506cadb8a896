// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace vek {

// The keys of the "[Desktop Entry]" group of a desktop entry file, values unescaped; none when the
// file has no such group before any other group (not a desktop entry). Localised keys keep their
// "[locale]" suffix.
std::optional<QMap<QString, QString>> readDesktopEntry(const QByteArray& content);

// A value of a string key, written so that it reads back as given: backslash, newline, tab and
// carriage return become \\, \n, \t and \r.
QString desktopValue(const QString& value);

// One argument of an Exec line, quoted so that any path survives: inside double quotes, with
// '"', '`', '$' and '\' escaped by a backslash and '%' doubled, then escaped as a string value.
QString execArgument(const QString& argument);

}  // namespace vek
