// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/model/DateText.h"

#include <QLocale>

#include "core/lang/Lang.h"

namespace vek {

namespace {

// Writes days and moments as text, asking for the current language on each call instead of
// remembering it. Any locale that starts with "en" gets the English pattern and every other one
// the numeric pattern, while isoDateTime ignores the language.
bool english() { return Lang::shared().locale().rfind("en", 0) == 0; }

const QLocale& englishLocale() {
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

}  // namespace

QString dayText(const QDate& day) {
    // The explicit locale keeps the MMM month name English whatever the application's default
    // locale is.
    if (english()) return englishLocale().toString(day, QStringLiteral("MMM d, yyyy"));
    return day.toString(QStringLiteral("dd/MM/yyyy"));
}

QString dateTimeText(const QDateTime& at) {
    const QDateTime local = at.toLocalTime();
    if (english()) return englishLocale().toString(local, QStringLiteral("MMM d, yyyy, HH:mm"));
    return local.toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

QString dateTimeText(TimePoint at) {
    // Anything finer than a millisecond is cut off here.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    return dateTimeText(QDateTime::fromMSecsSinceEpoch(ms));
}

QString isoDateTime(const QDateTime& at) { return at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")); }

}  // namespace vek
