// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "core/restore/CopyCatalog.h"
#include "core/restore/Restorer.h"

namespace vek {

// What a look at a copy asks. The restore window and its tree share one DiskLooks, where a key is
// asked with one answer type only: each question has keys of its own, and one look per question,
// copy and path is in flight at a time.
enum class CopyQuestion {
    list,      // a folder's entries (the tree)
    owner,     // the job the copy's marker names
    runs,      // the run folders of older versions
    versions,  // a file's versions
    inPlace,   // what a restore to the item's place would find there
    preview,   // a private copy of a version, to open
    compare,   // a version beside the current file, line by line
};

// The key of a look: the question, the copy folder, and the path below it asked about.
std::string copyLookKey(CopyQuestion question, const CopyCatalog& catalog, const std::string& path = {});
// The same for one version of an item.
std::string copyLookKey(CopyQuestion question, const CopyCatalog& catalog, const RestoreItem& item);

}  // namespace vek
