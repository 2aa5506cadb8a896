// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <string>

#include "core/fs/Fd.h"
#include "core/fs/FileSystem.h"

namespace vek {

// Writing a copy of a file the way every copy is written: into a file of its own that nobody takes
// for the copy until it is whole (a temporary name, or no name yet), which then takes its name in
// one step.

// How a copy is filled from its source. Every step runs in this order, each only once the ones before
// it succeeded (the close whatever happened): content, attributes, times, sync, close, the look at
// the source again.
struct FillOptions {
    // The times the copy is given.
    struct timespec atime {};
    struct timespec mtime {};
    // Whether failing to set them fails the copy: not where a wrong time only costs a copy at the
    // next run.
    bool timesMatter = false;
    // The copy's data on stable storage before it is named.
    bool sync = false;
    // Closes the copy (its write-back error the copy's). Not for a file without a name, which must
    // stay open until it is given one.
    bool close = false;
    // Looks at the source again once it is copied: a file written to meanwhile would leave a copy of
    // bytes that never existed together, dated as if whole.
    bool checkSourceUnchanged = false;
};

// What filling a copy answered.
struct Filled {
    enum class Outcome {
        written,
        sourceChanged,  // the source changed while it was copied: the copy is no copy of it
        failed,
    };
    Outcome outcome = Outcome::written;
    int error = 0;  // the -errno, when failed
    // The source could not be read (opened, or looked at again), rather than the copy written. Copying
    // the content is one step for both: its failure counts as the copy's.
    bool reading = false;

    bool written() const { return outcome == Outcome::written; }
    static Filled failure(int error, bool reading = false) { return {Outcome::failed, error, reading}; }
};

// Fills the empty file `out` from `input` (open, not owned), whose attributes as it was opened are
// `source`: its first `source.st_size` bytes, its attributes, then as `options` say. Removes nothing:
// what becomes of a failed copy is the caller's.
Filled fillFile(FileSystem& fs, int input, Fd& out, const struct stat& source, const FillOptions& options);

// A copy written under a temporary name in a folder, that takes its final name in one step which
// never replaces anything (nothing placed there meanwhile is lost). It is removed on any failure
// before then, and when it goes out of scope without a name: nothing half written stays behind.
class TempFile {
public:
    // `dir` (not owned): the folder it is written in. Nothing is made until write().
    TempFile(FileSystem& fs, int dir);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Writes the file `fromName` in `fromDir`, whose attributes are `source`, as `options` say; it is
    // always closed (its write-back error is the write's). Once only.
    Filled write(int fromDir, const char* fromName, const struct stat& source, FillOptions options);
    // Gives the written file the name `name`: 0, or the -errno of the rename (-EEXIST: the name is
    // taken), the file removed then.
    int takeName(const char* name);
    // Gives it the first name free of `candidate(1)`, `candidate(2)`… `candidate(tries)`: finding a
    // name free and taking it are one step. The last rename's -errno when none could be taken
    // (-EEXIST when every one was), the file removed then.
    int takeFreeName(int tries, const std::function<std::string(int n)>& candidate);
    // Removes the written file, which will have no name.
    void discard();

private:
    FileSystem& fs_;
    int dir_;
    std::string name_;
    bool exists_ = false;  // written, and neither named nor removed yet
};

}  // namespace vek
