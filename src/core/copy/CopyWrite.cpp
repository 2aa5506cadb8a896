// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/CopyWrite.h"

#include <cerrno>
#include <optional>
#include <string>

#include "core/base/ReservedNames.h"
#include "core/copy/SettlingCopies.h"
#include "core/fs/DestinationTimes.h"
#include "core/fs/LacksSpace.h"
#include "core/fs/NameReadBack.h"
#include "core/fs/TempWrite.h"

namespace vek {

namespace {

using Outcome = FileCopy::Outcome;

// Writes the content of `input` into the new temporary file `out` (closing it) and, for a new copy,
// gives it its name. The temporary file is gone on any failure.
WriteOutcome writeNamed(FileSystem& fs, const FileCopy& copy, int input, Fd out) {
    // A replacement waits under its temporary name, dated as it will be, beside the old copy; a new
    // copy is named at once but dated provisionally. Either way nothing here passes for a whole copy
    // until the commit, after its content is on the disk.
    const struct stat& before = copy.before;
    const struct timespec provisional = DestinationTimes::provisional(before.st_mtim);
    const bool finalNow = !copy.noCopyYet && copy.settled;
    // A file written to while it was copied would leave a copy of bytes that never existed together,
    // dated as if whole, and every later run would take it for unchanged: the source is looked at again.
    const Filled filled = fillFile(fs, input, out, before,
                                   {.atime = finalNow ? before.st_atim : provisional,
                                    .mtime = finalNow ? before.st_mtim : provisional,
                                    .close = true,
                                    .checkSourceUnchanged = true});
    int result = filled.error;
    const bool changed = filled.outcome == Filled::Outcome::sourceChanged;
    bool renaming = false;
    if (result == 0 && !changed && copy.noCopyYet) {
        result = fs.rename(copy.targetDir, copy.temp.c_str(), copy.targetDir, copy.name.c_str());
        if (result == 0) result = confirmWrittenName(fs, copy.targetDir, copy.name.c_str());
        renaming = true;
    }
    if (result == 0 && !changed) return {};
    // The writing thread removes it at once: on a full drive a partly written file would make every later copy fail.
    (void)fs.remove(copy.targetDir, copy.temp.c_str());
    if (changed) return {.outcome = Outcome::changed};
    if (renaming) return {.outcome = Outcome::failedName, .error = result};
    return {.outcome = Outcome::failed, .error = result, .lackedRoom = lacksSpace(result)};
}

// Gives the file without a name `out` its final one; 0 or the -errno.
int linkInPlace(FileSystem& fs, int out, int targetDir, const char* name) {
    int linked = fs.linkUnnamed(out, targetDir, name);
    if (linked == -EEXIST) {
        // Something took the name since it was looked at: replace it, as any changed copy is.
        std::string temp = reserved::newTempName();
        linked = fs.linkUnnamed(out, targetDir, temp.c_str());
        if (linked == 0) {
            linked = fs.rename(targetDir, temp.c_str(), targetDir, name);
            if (linked != 0) (void)fs.remove(targetDir, temp.c_str());
        }
    }
    return linked;
}

// A file with no copy yet, written as a file without a name `out` that gets its name only once it is
// whole: one change to the folder instead of a create and a rename, and nothing to leave behind when
// the copy fails or the process stops half-way. None when the file could not be named (or the drive
// lacked room): the caller then copies it again the way it always did, which reports any failure in
// its own words (and, once the drive refused the name, only named files are made for the rest of the
// run, through `unnamedRefused`).
std::optional<WriteOutcome> copyUnnamed(FileSystem& fs, std::atomic<bool>& unnamedRefused, const FileCopy& copy,
                                        int input, Fd out) {
    const char* name = copy.name.c_str();
    const struct timespec provisional = DestinationTimes::provisional(copy.before.st_mtim);
    // Left open: a file without a name is named through its descriptor.
    const Filled filled = fillFile(fs, input, out, copy.before,
                                   {.atime = provisional, .mtime = provisional, .checkSourceUnchanged = true});
    const int result = filled.error;
    const bool changed = filled.outcome == Filled::Outcome::sourceChanged;
    const bool linked = result == 0 && !changed && linkInPlace(fs, out.get(), copy.targetDir, name) == 0;
    // A file never named is gone with its last descriptor.
    const int closed = out.close();
    if (changed) return WriteOutcome{.outcome = Outcome::changed};
    // The named way makes room and tries again.
    if (lacksSpace(result)) return std::nullopt;
    if (result != 0) return WriteOutcome{.outcome = Outcome::failed, .error = result};
    if (!linked) {
        unnamedRefused.store(true, std::memory_order_relaxed);
        return std::nullopt;
    }
    if (closed != 0) {
        // A write-back error reported only now: the name given a moment ago goes again.
        (void)fs.remove(copy.targetDir, name);
        return WriteOutcome{.outcome = Outcome::failed, .error = closed};
    }
    if (int named = confirmWrittenName(fs, copy.targetDir, name); named != 0)
        return WriteOutcome{.outcome = Outcome::failedName, .error = named};
    return WriteOutcome{};
}

}  // namespace

void FileCopy::run() {
    if (writing->stopping.load(std::memory_order_relaxed)) return;  // left as never written
    try {
        writeCopy(*writing, *this);
    } catch (...) {
        // Nothing a write throws (memory, the random source) may end the process from a worker.
        answer(Outcome::failed, -EIO);
    }
}

void writeCopy(CopyWriting& writing, FileCopy& copy) {
    Fd source = startCopy(writing, copy);
    if (!source.valid()) return;
    const WriteOutcome named = tryNamedCopy(writing.fs, copy, source.get());
    if (named.lackedRoom)
        copy.answer(Outcome::noRoom);
    else
        finishNamedCopy(copy, named);
}

Fd startCopy(CopyWriting& writing, FileCopy& copy) {
    FileSystem& fs = writing.fs;
    copy.temp.clear();
    Fd source(fs, fs.openForReadingWithStat(copy.sourceDir, copy.name.c_str(), copy.before));
    if (!source.valid()) {
        const int error = source.error();
        // Deleted since it was listed: a file the source no longer has, as if never listed.
        copy.answer(error == -ENOENT ? Outcome::vanished : Outcome::failed, error);
        return Fd();
    }
    // `now`: the clock when the walk decided on the copy, a moment before it was opened.
    copy.settled = isSettledAt(copy.before, copy.now);

    if (copy.noCopyYet && !writing.unnamedRefused.load(std::memory_order_relaxed)) {
        Fd unnamed(fs, fs.createUnnamed(copy.targetDir, 0600));
        if (unnamed.valid()) {
            const std::optional<WriteOutcome> written =
                copyUnnamed(fs, writing.unnamedRefused, copy, source.get(), std::move(unnamed));
            if (written) {
                copy.answer(written->outcome, written->error);
                return Fd();
            }
        } else {
            // Any other failure is the named file's to report, in its own words, below.
            const int error = unnamed.error();
            if (error == -EOPNOTSUPP || error == -EISDIR || error == -EINVAL || error == -ENOSYS)
                writing.unnamedRefused.store(true, std::memory_order_relaxed);
        }
    }
    return source;
}

WriteOutcome tryNamedCopy(FileSystem& fs, FileCopy& copy, int source) {
    copy.temp = reserved::newTempName();
    Fd out(fs, fs.createExclusive(copy.targetDir, copy.temp.c_str(), 0600));
    if (!out.valid()) {
        const int error = out.error();
        return {.outcome = Outcome::failedName, .error = error, .lackedRoom = lacksSpace(error)};
    }
    return writeNamed(fs, copy, source, std::move(out));
}

void finishNamedCopy(FileCopy& copy, const WriteOutcome& written) {
    // A new copy has its own name by now; a replacement still waits under the temporary one.
    if (written.outcome == Outcome::copied && copy.noCopyYet) copy.temp.clear();
    copy.answer(written.outcome, written.error);
}

}  // namespace vek
