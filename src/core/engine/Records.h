// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/FailedItem.h"
#include "core/engine/Uuid.h"

namespace vek {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

// Seconds since 2001-01-01 00:00:00 UTC, the form the job list stores.
double secondsSinceReference(TimePoint t);
// None for a value outside the years the program can compute with (about 1824 to 2116).
std::optional<TimePoint> fromSecondsSinceReference(double seconds);

enum class Schedule { manual, hourly, daily, weekly };

inline constexpr std::array<Schedule, 4> kAllSchedules = {Schedule::manual, Schedule::hourly, Schedule::daily,
                                                          Schedule::weekly};
std::string_view scheduleId(Schedule s);
std::optional<Schedule> scheduleFromId(std::string_view id);
std::string scheduleTitle(Schedule s);  // translated
std::optional<double> scheduleInterval(Schedule s);

struct BackupJob {
    Uuid id = Uuid::random();
    std::filesystem::path source;
    std::filesystem::path destination;
    Schedule schedule = Schedule::daily;
    bool mirrorDeletions = false;
    std::optional<TimePoint> lastRun;
    std::optional<std::string> lastResult;
    std::optional<bool> lastSuccess;

    // The source folder's own name.
    std::string name() const;
    // destination / name: the folder that holds the copy.
    std::filesystem::path target() const;
    bool isDue(TimePoint now = Clock::now()) const;

    friend bool operator==(const BackupJob&, const BackupJob&) = default;
};

struct MirrorSkip {
    enum class Kind { tooMany, unreadable, sharedTarget, emptySource };
    Kind kind;
    std::int64_t count = 0;  // only for tooMany

    static MirrorSkip tooMany(std::int64_t n) { return {Kind::tooMany, n}; }
    static MirrorSkip unreadable() { return {Kind::unreadable, 0}; }
    static MirrorSkip sharedTarget() { return {Kind::sharedTarget, 0}; }
    static MirrorSkip emptySource() { return {Kind::emptySource, 0}; }

    friend bool operator==(const MirrorSkip&, const MirrorSkip&) = default;
};

// A source entry the run neither copied nor followed: a symbolic link or a special file.
struct PassedOver {
    enum class Kind { symbolicLink, fifo, socket, device, other };
    std::string path;  // relative to the source folder
    Kind kind = Kind::other;

    friend bool operator==(const PassedOver&, const PassedOver&) = default;
};

struct BackupReport {
    // Passed-over entries listed by name; beyond this many only passedOverCount grows.
    static constexpr std::size_t kMaxPassedOverListed = 1000;

    std::int64_t scanned = 0;
    std::int64_t copied = 0;
    std::int64_t copiedBytes = 0;
    std::int64_t removed = 0;
    std::vector<FailedItem> failed;
    std::optional<MirrorSkip> mirrorSkip;
    std::int64_t keptNotTrashed = 0;
    // Of those, the files kept because their drive has no Trash the user may use and none can be made
    // there (a top folder not theirs to write, a network share): no item there can ever be moved.
    std::int64_t keptNoTrash = 0;
    // Links and special files of the source, in walk order; they are neither copied nor counted.
    std::vector<PassedOver> passedOver;
    std::int64_t passedOverCount = 0;

    bool hasProblems() const { return !failed.empty() || mirrorSkip.has_value() || keptNotTrashed > 0; }
    void addFailure(std::string_view path, std::string_view reason);
    // Counts a passed-over entry and lists it while the list has room.
    void addPassedOver(std::string_view path, PassedOver::Kind kind);
    // The one-line result of the run, in the language in effect.
    std::string summary() const;

    friend bool operator==(const BackupReport&, const BackupReport&) = default;
};

// The engine's error in its own words: message is already translated.
class BackupError : public std::runtime_error {
public:
    explicit BackupError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// An error of the file system passed on unchanged (the target folder could not be created).
class FileSystemError : public std::runtime_error {
public:
    FileSystemError(std::string description, int code) : std::runtime_error(std::move(description)), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// Shared between the controller (writes) and a running engine (reads before each source entry).
class CancelFlag {
public:
    bool isSet() const {
        std::lock_guard guard(lock_);
        return flag_;
    }
    void set(bool value) {
        std::lock_guard guard(lock_);
        flag_ = value;
    }

private:
    mutable std::mutex lock_;
    bool flag_ = false;
};

// Byte count in decimal units (1 KB = 1000 bytes) with the number format of the locale in effect.
std::string formatBytes(std::int64_t bytes);
std::string formatBytes(std::int64_t bytes, std::string_view locale);

}  // namespace vek
