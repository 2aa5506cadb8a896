// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vek {

// Where a run stands, for the line under a running job: what it has looked at and copied so far,
// and what it has to go through, as far as that is known.
struct ProgressFigures {
    std::int64_t scanned = 0;
    std::int64_t copied = 0;
    std::int64_t copiedBytes = 0;
    // The run makes the copy folder: every file it looks at is one to copy.
    bool firstCopy = false;
    // The files of the source (from a count beside a first copy, or from the last run) and, beside a
    // first copy, their bytes.
    std::optional<std::int64_t> totalFiles;
    std::optional<std::int64_t> totalBytes;
    std::chrono::seconds elapsed{0};
};

// The part of the run done, from 0 to 1: the bytes copied of a first copy, otherwise the files
// looked at; none while the totals are unknown.
std::optional<double> doneFraction(const ProgressFigures& figures);

// How long the rest should take at the pace so far: none until the run has gone long enough, and
// far enough, for the pace to mean something.
std::optional<std::chrono::seconds> timeLeft(const ProgressFigures& figures);

// "còn khoảng 5 phút", in the language in effect.
std::string timeLeftText(std::chrono::seconds left);

// "1,2 GB / 3,4 GB · 120 / 1765 file · còn khoảng 5 phút", in the language in effect and the number
// format of `locale`.
std::string progressLine(const ProgressFigures& figures, std::string_view locale);

}  // namespace vek
