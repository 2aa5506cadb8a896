// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs/DriveShortfalls.h"
#include "core/job/FailedItem.h"
#include "core/job/JobTime.h"

namespace vek {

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
    // reservedName: an entry at the top of the source named like the copy folder's own versions folder.
    // ownName: a file named like the engine's own (the marker, a temporary file), or a folder named
    // like a temporary one, which every clean-up would take for a leftover. folderSettings: a file
    // another desktop's file manager leaves in folders (.DS_Store).
    enum class Kind { symbolicLink, fifo, socket, device, other, reservedName, ownName, folderSettings };
    std::string path;  // relative to the source folder
    Kind kind = Kind::other;

    friend bool operator==(const PassedOver&, const PassedOver&) = default;
};

// The older versions of the copies: what this run kept and removed, and what the drive holds after it.
struct VersionsReport {
    std::int64_t kept = 0;  // files whose replaced copy this run kept
    std::int64_t keptBytes = 0;
    std::int64_t removedRuns = 0;  // run folders removed to make room for copies
    std::int64_t removedBytes = 0;
    // Extra items of a mirroring run moved into the versions folder for want of a Trash (files in them).
    std::int64_t movedExtras = 0;
    std::int64_t heldBytes = 0;  // all older versions of the job after the run
    std::int64_t heldFiles = 0;
    std::optional<TimePoint> oldest;  // the oldest run folder's time; none when no version is held

    friend bool operator==(const VersionsReport&, const VersionsReport&) = default;
};

// An entry a run left out, below the source, and the pattern that did as written; an empty pattern
// for a folder tagged as a cache.
struct LeftOutItem {
    std::string path;
    std::string pattern;
    bool tooLarge = false;  // a file past the job's size limit (no pattern then)

    friend bool operator==(const LeftOutItem&, const LeftOutItem&) = default;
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
    VersionsReport versions;
    // Entries the job's patterns or a cache tag left out: each counts once, a left-out folder as one
    // entry whatever it holds (it is not walked).
    std::int64_t leftOut = 0;
    // Left-out entries by path (kMaxLeftOutListed at most), each with what left it out;
    // what lies inside a left-out folder is not among them.
    static constexpr std::size_t kMaxLeftOutListed = 1000;
    std::vector<LeftOutItem> leftOutItems;
    // The entries at the top of the source, and how many of them were left out.
    std::int64_t topEntries = 0;
    std::int64_t topLeftOut = 0;
    // What the copy's drive does not keep (said once a run, in the run's details).
    DriveShortfalls driveShortfalls;

    bool hasProblems() const { return !failed.empty() || mirrorSkip.has_value() || keptNotTrashed > 0; }
    void addFailure(std::string_view path, std::string_view reason);
    // Counts a passed-over entry and lists it while the list has room.
    void addPassedOver(std::string_view path, PassedOver::Kind kind);
    // The one-line result of the run, in the language in effect.
    std::string summary() const;

    friend bool operator==(const BackupReport&, const BackupReport&) = default;
};

}  // namespace vek
