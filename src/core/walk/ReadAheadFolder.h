// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace vek {

// What the walk asks of a folder whose entries were read ahead of it: the answers of the reads made
// on other threads, entry by entry. The walk still handles every entry itself and in its own order;
// an entry not read ahead is the walk's to read.
class ReadAheadFolder {
public:
    // What is told of an entry: the answer of its read (0, or -ENOENT for an entry gone), or that it
    // was not read (the walk got there first, or the read failed for a reason other than a missing
    // entry), and the walk reads it itself.
    struct Answer {
        enum class State { notRead, read };
        State state = State::notRead;
        int result = 0;  // only when read

        static Answer notRead() { return {}; }
        static Answer of(int result) { return {State::read, result}; }
        bool read() const { return state == State::read; }
    };

    // What the comparison of a file with its copy needs of the copy.
    struct CopyAttributes {
        off_t size = 0;
        struct timespec modified {};
        mode_t mode = 0;
    };

    // The walk's turn at entry `i` of the folder's listing, with the entry's attributes in `st` when
    // read with 0. Called once per entry, in order, from the walk's thread only.
    virtual Answer source(std::size_t i, struct stat& st) = 0;
    // The copy of entry `i`, after source(i) answered 0 for a file: read with 0, or with -ENOENT when
    // there is no copy. From the walk's thread only.
    virtual Answer copy(std::size_t i, CopyAttributes& attributes) const = 0;
    // The walk has left the folder: the rest is not needed.
    virtual void abandon() = 0;

protected:
    ~ReadAheadFolder() = default;
};

}  // namespace vek
