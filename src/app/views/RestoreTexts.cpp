// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/views/RestoreTexts.h"

#include <QLocale>
#include <QTimeZone>

#include "app/model/DateText.h"
#include "app/model/QtText.h"
#include "core/base/NumberedName.h"
#include "core/lang/Lang.h"

namespace vek {

// Turns run folder names, file times and chosen moments into the dates and folder names a restore
// shows.
std::optional<QDateTime> runFolderTime(const std::string& run) {
    QDateTime at = QDateTime::fromString(qs(run), QStringLiteral("yyyy-MM-dd'T'HHmmss'Z'"));
    if (!at.isValid()) return std::nullopt;
    // The quoted 'Z' is matched as a plain letter, so the parsed time counts as local until this
    // relabels the same digits as UTC.
    at.setTimeZone(QTimeZone::utc());
    return at;
}

QString localDateTime(const QDateTime& at) { return dateTimeText(at); }

QString localDateTime(TimePoint at) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    return localDateTime(QDateTime::fromMSecsSinceEpoch(ms));
}

TimePoint timePointOf(const struct timespec& at) {
    return Clock::from_time_t(at.tv_sec) +
           std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(at.tv_nsec));
}

std::string restoredFolderName(const std::string& name, const QDateTime& asOf) {
    // The user's local day: 20:30 UTC on 5 March is already 2024-03-06 at UTC+7.
    const std::string day = asOf.toLocalTime().date().toString(Qt::ISODate).toStdString();
    // A long folder name is shortened so that the words after it fit a name's bytes.
    const std::size_t words = L("%@ (khôi phục %@)", std::string(), day).size();
    // The suffix's bytes are measured with an empty name first; the name gets what remains, or 0.
    return L("%@ (khôi phục %@)", shortenedName(name, kNameMaxBytes > words ? kNameMaxBytes - words : 0), day);
}

}  // namespace vek
