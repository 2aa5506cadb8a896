// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>

#include "core/fs/DirectoryListing.h"
#include "core/leaveout/LeaveOut.h"
#include "core/leaveout/LeaveOutFilter.h"

namespace vek {

// What a job's rules leave of the source's top folder. A run that would copy none of it made no
// backup, and must not say it did.
struct TopLeftOut {
    std::size_t entries = 0;  // at the top of the source
    std::size_t leftOut = 0;  // of those, left out by a pattern or the top's cache tag
    bool cache = false;       // the top itself is tagged as a cache
    // The pattern that left out every one of them, when a single one did; npos otherwise.
    std::size_t pattern = LeaveOut::npos;

    friend bool operator==(const TopLeftOut&, const TopLeftOut&) = default;
};

// Decides the top folder open at `folderFd`, whose entries are `listing`.
TopLeftOut topLeftOut(const LeaveOutFilter& filter, int folderFd, const DirectoryListing& listing);

// Why a run with these rules would back up nothing, in the language in effect, or an empty text:
// a pattern that leaves out everything (or every folder) whatever the names, a top folder tagged as
// a cache, or one whose every entry is left out. `top` may be null where the source was not read.
std::string nothingLeftReason(const LeaveOut& rules, const TopLeftOut* top);

}  // namespace vek
