// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/fs/FileSystem.h"

namespace vek {

// An SMB share may take a name Windows refuses and still answer to it, yet list it under a short
// made-up one ("AHY9U3~9.TXT"): the copy would then hold a file no source has, copied again at every
// run and trashed by every mirroring one. Only names such drives refuse are looked at: an ordinary
// name costs nothing.

// Whether the folder `dirfd` lists the entry `name` by that name. True as well for an ordinary name,
// and when the listing cannot be read: nothing then says the name was changed.
bool listedAsNamed(FileSystem& fs, int dirfd, const char* name);

// For an entry the run has just named `name` in `dirfd`: 0 when the folder lists it so; otherwise
// what was written goes again, and the answer is -EINVAL, the refusal of a name, for the caller to
// report with nameWriteErrorText.
int confirmWrittenName(FileSystem& fs, int dirfd, const char* name);

}  // namespace vek
