// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>

#include <ctime>
#include <optional>
#include <string>

#include "core/job/JobTime.h"

namespace vek {

// When a run folder of older versions was made, from its name (YYYY-MM-DDTHHMMSSZ, UTC); none for a
// name of another form.
std::optional<QDateTime> runFolderTime(const std::string& run);

// A moment as the user's clock and language write it, date and time.
QString localDateTime(const QDateTime& at);
QString localDateTime(TimePoint at);

TimePoint timePointOf(const struct timespec& at);

// The name of the new folder a folder is restored into: "<name> (khôi phục <day>)", with the day
// written so that the name sorts by date and holds no "/". The name keeps its bytes as the drive has them,
// shortened where the whole would pass the longest name a file system takes.
std::string restoredFolderName(const std::string& name, const QDateTime& asOf);

}  // namespace vek
