// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/fs/TempWrite.h"

#include <cerrno>

#include "core/base/ReservedNames.h"
#include "core/fs/SameContent.h"

namespace vek {

// Fills a copy from an open source and takes it from a temporary name to its final one.
// `TempFile::write` creates the file and hands it to `fillFile`; `takeName` or `takeFreeName` then
// renames it. They share `exists_`, true from creation until the rename or removal, which tells
// `discard`, also run by the destructor, whether there is a file to remove.
Filled fillFile(FileSystem& fs, int input, Fd& out, const struct stat& source, const FillOptions& options) {
    int result = fs.copyContent(input, out.get(), source.st_size);
    if (result == 0) {
        fs.copyAttributes(input, out.get(), source);
        // Set after the content, whose writes would move the modification time again.
        const int timed = fs.setTimes(out.get(), options.atime, options.mtime);
        if (options.timesMatter) result = timed;
    }
    if (result == 0 && options.sync) result = fs.syncFile(out.get());
    if (options.close) {
        const int closed = out.close();
        // An earlier error is kept over the one from closing.
        if (result == 0) result = closed;
    }
    if (result != 0) return Filled::failure(result);
    if (options.checkSourceUnchanged) {
        struct stat after;
        if (const int looked = fs.stat(input, "", after); looked != 0) return Filled::failure(looked, true);
        if (!sameSnapshot(source, after)) return {Filled::Outcome::sourceChanged};
    }
    return {};
}

TempFile::TempFile(FileSystem& fs, int dir) : fs_(fs), dir_(dir), name_(reserved::newTempName()) {}

TempFile::~TempFile() { discard(); }

Filled TempFile::write(int fromDir, const char* fromName, const struct stat& source, FillOptions options) {
    Fd in(fs_, fs_.openForReading(fromDir, fromName));
    if (!in.valid()) return Filled::failure(in.error(), true);
    Fd out(fs_, fs_.createExclusive(dir_, name_.c_str(), 0600));
    if (!out.valid()) return Filled::failure(out.error());
    // Set only once the exclusive creation succeeded: a file already holding that name is not this
    // object's to remove.
    exists_ = true;
    options.close = true;
    const Filled filled = fillFile(fs_, in.get(), out, source, options);
    if (!filled.written()) discard();
    return filled;
}

int TempFile::takeName(const char* name) {
    const int renamed = fs_.renameNoReplace(dir_, name_.c_str(), dir_, name);
    if (renamed == 0)
        exists_ = false;
    else
        discard();
    return renamed;
}

int TempFile::takeFreeName(int tries, const std::function<std::string(int n)>& candidate) {
    // Starting at -EEXIST lets the loop begin, and is the answer when `tries` is below 1; any
    // other error ends the search at once.
    int renamed = -EEXIST;
    for (int n = 1; n <= tries && renamed == -EEXIST; ++n)
        renamed = fs_.renameNoReplace(dir_, name_.c_str(), dir_, candidate(n).c_str());
    if (renamed == 0)
        exists_ = false;
    else
        discard();
    return renamed;
}

void TempFile::discard() {
    if (!exists_) return;
    exists_ = false;
    (void)fs_.remove(dir_, name_.c_str());
}

}  // namespace vek
