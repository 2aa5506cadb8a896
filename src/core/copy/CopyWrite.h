// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>

#include "core/copy/FileCopy.h"
#include "core/fs/Fd.h"
#include "core/fs/FileSystem.h"

namespace vek {

// All that the threads writing copies share, and all that a copy worker may touch besides the
// FileCopy it was handed: the file system, what the writes learn of the drive, and the walk's word to
// stop. Nothing here reaches the report, the commits or the older versions.
struct CopyWriting {
    explicit CopyWriting(FileSystem& fileSystem) : fs(fileSystem) {}

    FileSystem& fs;
    // Set by the write (on any thread) that finds the drive makes no file without a name, or cannot
    // name one: every later new copy is written under a temporary name from its start.
    std::atomic<bool> unnamedRefused{false};
    // Set by the walk's thread when the run is cancelled while it waits: the workers start no more.
    std::atomic<bool> stopping{false};
};

// What a way of writing a copy ended in: copied, or why not, with the -errno.
struct WriteOutcome {
    FileCopy::Outcome outcome = FileCopy::Outcome::copied;
    int error = 0;
    // The drive had no room for it: the walk's thread may make some and try again. Where no room can
    // be made, `outcome` stands.
    bool lackedRoom = false;
};

// The write of one file's copy as a copy worker makes it, from opening the source to the copy's
// temporary or final name, touching nothing but `writing` and `copy`. A drive found full gives the
// copy Outcome::noRoom: only the walk's thread makes room, and it writes the file again itself.
void writeCopy(CopyWriting& writing, FileCopy& copy);

// The steps of that write, for the walk's thread to make room between them.
// Opens the source (the state the copy is made of is the file opened, not the one listed a moment
// before) and, for a new copy, writes it as a file without a name first. Answers the source, still
// open, when the copy is still to be written under a temporary name; none once `copy` has its outcome.
Fd startCopy(CopyWriting& writing, FileCopy& copy);
// One try at the copy under a new temporary name: the file made, filled from `source` and, for a new
// copy, named. Names the try in `copy.temp`; whatever it left on the drive is gone unless it copied.
WriteOutcome tryNamedCopy(FileSystem& fs, FileCopy& copy, int source);
// Gives `copy` the outcome of its last try under a temporary name.
void finishNamedCopy(FileCopy& copy, const WriteOutcome& written);

}  // namespace vek
