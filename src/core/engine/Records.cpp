// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/engine/Records.h"

#include <cmath>

#include "core/lang/Translate.h"

namespace vek {

namespace {
// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr std::int64_t kReferenceEpoch = 978307200;
}  // namespace

double secondsSinceReference(TimePoint t) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    std::int64_t whole = ns / 1'000'000'000 - kReferenceEpoch;
    std::int64_t frac = ns % 1'000'000'000;
    return static_cast<double>(whole) + static_cast<double>(frac) / 1e9;
}

std::optional<TimePoint> fromSecondsSinceReference(double seconds) {
    // Half the clock's span on either side of 1970 (about 1824 to 2116), so that the difference of
    // two such times, as in the elapsed time since a run, is still a duration the clock can hold. The
    // test is written so that it fails for NaN too, before any conversion to an integer.
    constexpr auto kLimit = std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count() / 2;
    const double sinceEpoch = seconds + static_cast<double>(kReferenceEpoch);
    if (!(sinceEpoch >= -static_cast<double>(kLimit) && sinceEpoch <= static_cast<double>(kLimit))) return std::nullopt;
    double whole = std::floor(seconds);
    auto ns = static_cast<std::int64_t>(std::llround((seconds - whole) * 1e9));
    auto sinceEpochTime =
        std::chrono::seconds(static_cast<std::int64_t>(whole) + kReferenceEpoch) + std::chrono::nanoseconds(ns);
    return TimePoint(std::chrono::duration_cast<Clock::duration>(sinceEpochTime));
}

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
        case Schedule::manual: return std::nullopt;
        case Schedule::hourly: return 3600;
        case Schedule::daily: return 86400;
        case Schedule::weekly: return 604800;
    }
    return std::nullopt;
}

std::string BackupJob::name() const {
    std::filesystem::path p = source;
    while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    return p.filename().string();
}

std::filesystem::path BackupJob::target() const { return destination / name(); }

namespace {
// Due jobs are looked for once a minute. Without a minute of slack a job would become due just after
// a tick and wait for the next one, drifting a minute later with every interval.
constexpr double kDueSlackSeconds = 60;
}  // namespace

bool BackupJob::isDue(TimePoint now) const {
    auto interval = scheduleInterval(schedule);
    if (!interval) return false;
    if (!lastRun) return true;
    double elapsed = std::chrono::duration<double>(now - *lastRun).count();
    return elapsed >= *interval - kDueSlackSeconds;
}

void BackupReport::addFailure(std::string_view path, std::string_view reason) {
    failed.push_back({std::string(path), std::string(reason)});
}

void BackupReport::addPassedOver(std::string_view path, PassedOver::Kind kind) {
    ++passedOverCount;
    if (passedOver.size() < kMaxPassedOverListed) passedOver.push_back({std::string(path), kind});
}

}  // namespace vek
