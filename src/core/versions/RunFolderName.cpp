// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/versions/RunFolderName.h"

#include <cstdio>
#include <ctime>

namespace vek {

// Converts between a run's start and its folder name, in UTC and to the second. The writer gives
// an empty string when the time has no calendar form; the reader checks the shape first, then the
// calendar, so a name it accepts is one the writer would produce for that time.
std::string runFolderName(TimePoint start) {
    // Floor rounds towards the past before 1970 too: half a second before the epoch gives -1, not
    // 0.
    const std::time_t seconds = std::chrono::floor<std::chrono::seconds>(start).time_since_epoch().count();
    std::tm utc{};
    if (!::gmtime_r(&seconds, &utc)) return {};
    // Fits six ints of up to 11 characters, four fixed characters and the terminator: 71.
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d%02d%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

std::optional<TimePoint> parseRunFolderName(std::string_view name) {
    // Exactly the form runFolderName writes: digits where digits go, nothing more.
    static constexpr std::string_view shape = "dddd-dd-ddTddddddZ";
    if (name.size() != shape.size()) return std::nullopt;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (shape[i] == 'd' ? !digit : name[i] != shape[i]) return std::nullopt;
    }
    auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (name[i] - '0');
        return value;
    };
    std::tm utc{};
    utc.tm_year = number(0, 4) - 1900;
    utc.tm_mon = number(5, 2) - 1;
    utc.tm_mday = number(8, 2);
    utc.tm_hour = number(11, 2);
    utc.tm_min = number(13, 2);
    utc.tm_sec = number(15, 2);
    // timegm rewrites its argument, so the fields are kept for comparison: 31 February 2023 comes
    // back as 3 March. Its result alone can't show failure, since -1 is also 1969-12-31T235959Z.
    const std::tm asWritten = utc;
    const std::time_t seconds = ::timegm(&utc);
    // A date that does not exist (month 13, 31 February) is normalised by timegm: not one of ours.
    if (utc.tm_year != asWritten.tm_year || utc.tm_mon != asWritten.tm_mon || utc.tm_mday != asWritten.tm_mday ||
        utc.tm_hour != asWritten.tm_hour || utc.tm_min != asWritten.tm_min || utc.tm_sec != asWritten.tm_sec)
        return std::nullopt;
    return Clock::from_time_t(seconds);
}

}  // namespace vek
