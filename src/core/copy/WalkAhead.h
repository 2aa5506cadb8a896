// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

#include "core/leaveout/LeaveOutFilter.h"
#include "core/walk/FolderReadAhead.h"
#include "core/walk/TreeWalker.h"

namespace vek {

// Gives `walk` its filter and, with a `readAhead`, lets that read ahead of it: the entries of each
// folder the walk lists, and the next folders listed ahead through the same filter, so that a listing
// the walk takes from the read-ahead is the one it would have made. `copyFolder` answers, as the walk
// enters a folder, the descriptor of that folder's copy (-1 for none). All three must outlive the walk.
void filterAndReadAhead(TreeWalker& walk, LeaveOutFilter& filter, FolderReadAhead* readAhead,
                        std::function<int()> copyFolder);

}  // namespace vek
