// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vek {

// What the folder of older versions holds, kept beside it so that a run learns it without opening the
// folder: each run folder's bytes and files, and whether half-removed folders wait inside to be
// finished. Text, one line each: "vekbackup-versions 1", then "run NAME BYTES FILES counted|uncounted",
// "leftovers", and "last NAME": the latest name a run folder was ever given, gone or not.
struct VersionsIndex {
    struct Run {
        std::int64_t bytes = 0;
        std::int64_t files = 0;
        // False while a run fills the folder, or after a crash: its numbers must be counted again.
        bool counted = true;
        friend bool operator==(const Run&, const Run&) = default;
    };
    std::map<std::string, Run> runs;  // by folder name, which sorts oldest first
    bool leftovers = false;
    // Run folder names only ever grow: a name freed when its folder went is never given again, or a
    // later run's versions would sort before an earlier one's.
    std::string last;

    // None for a file that is not such an index (then the folder is counted again).
    static std::optional<VersionsIndex> parse(std::string_view text);
    std::string text() const;
    // Whether every number can be trusted without a look into the folder.
    bool trusted() const;

    friend bool operator==(const VersionsIndex&, const VersionsIndex&) = default;
};

}  // namespace vek
