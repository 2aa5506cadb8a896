// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include "core/job/JobTime.h"

namespace vek {

// The one way each language writes a day and a moment, on the user's clock: Vietnamese
// "04/01/2027" and "04/01/2027 09:15", English "Jan 4, 2027" and "Jan 4, 2027, 09:15" (the month by
// name, never a day and a month that could be read the other way round). Names of folders use
// "2027-01-04", which sorts; a sentence naming such a folder says its moment as isoDateTime() does.
QString dayText(const QDate& day);
QString dateTimeText(const QDateTime& at);
QString dateTimeText(TimePoint at);
// "2027-01-04 09:15", the same in every language.
QString isoDateTime(const QDateTime& at);

}  // namespace vek
