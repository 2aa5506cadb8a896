// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vek {

// Lists how often a job can run and declares the conversions between that choice and its id, title
// and interval.
enum class Schedule { manual, hourly, daily, weekly };

// scheduleFromId searches this array alone: a value added to the enum but not here would never be
// found by its id.
inline constexpr std::array<Schedule, 4> kAllSchedules = {Schedule::manual, Schedule::hourly, Schedule::daily,
                                                          Schedule::weekly};
std::string_view scheduleId(Schedule s);
std::optional<Schedule> scheduleFromId(std::string_view id);
std::string scheduleTitle(Schedule s);  // translated
std::optional<double> scheduleInterval(Schedule s);

}  // namespace vek
