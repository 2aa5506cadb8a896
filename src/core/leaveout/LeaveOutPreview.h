// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/fs/FileSystem.h"
#include "core/leaveout/LeaveOut.h"
#include "core/leaveout/NothingLeft.h"

namespace vek {

// What a list of patterns would leave out of a source, for the user to see before saving it.
struct LeaveOutPreview {
    struct Row {
        std::int64_t files = 0;  // regular files left out, those inside left-out folders included
        std::int64_t bytes = 0;
        std::vector<std::string> examples;  // the first few left-out entries, relative to the source, walk order
        friend bool operator==(const Row&, const Row&) = default;
    };
    // One row per pattern of the rules, in their order. An entry two patterns match counts for the
    // first only.
    std::vector<Row> patterns;
    // What folders tagged as caches hold (the tags themselves are copied).
    Row cacheFolders;
    // The files past the size limit of the rules, outside what is left out already.
    Row largerFiles;
    // What the rules leave of the source's top folder, as a run reads it before it starts.
    TopLeftOut top;
    // False when the source could not be opened or the count was cancelled: the rows are partial.
    bool complete = false;

    friend bool operator==(const LeaveOutPreview&, const LeaveOutPreview&) = default;
};

// Walks the source, counting what `rules` and cache tags would leave out. Asks `isCancelled` between
// entries. Meant for a thread of its own: a home folder takes a while.
LeaveOutPreview previewLeaveOut(FileSystem& fs, const std::filesystem::path& source, const LeaveOut& rules,
                                const std::function<bool()>& isCancelled, std::size_t examplesPerRow = 5);

}  // namespace vek
