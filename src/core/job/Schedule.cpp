// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/job/Schedule.h"

#include "core/lang/Translate.h"

namespace vek {

// Turns a schedule into an id text, a translated title and a number of seconds between runs. The
// way back from an id goes through scheduleId itself, so the ids are spelled in one place.
std::string_view scheduleId(Schedule s) {
    switch (s) {
        case Schedule::manual: return "manual";
        case Schedule::hourly: return "hourly";
        case Schedule::daily: return "daily";
        case Schedule::weekly: return "weekly";
    }
    return "daily";
}

std::optional<Schedule> scheduleFromId(std::string_view id) {
    // The match is exact: "Daily" or an empty text gives none, not the "daily" that scheduleId
    // falls back to.
    for (Schedule s : kAllSchedules)
        if (scheduleId(s) == id) return s;
    return std::nullopt;
}

std::string scheduleTitle(Schedule s) {
    switch (s) {
        case Schedule::manual: return L("Chỉ khi bấm");
        case Schedule::hourly: return L("Mỗi giờ");
        case Schedule::daily: return L("Mỗi ngày");
        case Schedule::weekly: return L("Mỗi tuần");
    }
    return {};
}

std::optional<double> scheduleInterval(Schedule s) {
    switch (s) {
        // None, not 0, so that a caller cannot take manual for a schedule that is always due.
        case Schedule::manual: return std::nullopt;
        case Schedule::hourly: return 3600;
        case Schedule::daily: return 86400;
        case Schedule::weekly: return 604800;
    }
    return std::nullopt;
}

}  // namespace vek
