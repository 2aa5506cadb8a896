// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs/FileSystem.h"

namespace vek {

class TreeWalker;

// Two names in one folder that differ only in letter case (A.txt, a.txt) are one file on a drive
// that ignores case (FAT, exFAT, NTFS in Windows mode): the later one would replace the earlier on
// every run, both counted as copied, one of them never kept. The copy pass therefore remembers, for
// each folder of the walk, what the names already in place there (copied or unchanged) fold to. A
// name that folds like one of them is refused when the drive takes the two for one; that is asked
// only then, of the drive itself, in a temporary folder beside the copy: does a file made under the
// earlier name answer to this one? Drivers differ (exfat-fuse folds accented letters, others only
// ASCII, ntfs-3g none), and inode numbers cannot tell: FUSE drivers such as exfat-fuse and fusefat
// give each spelling of a name an inode number of its own.
class CaseTwins {
public:
    explicit CaseTwins(FileSystem& fs) : fs_(fs) {}

    // The walk's current entry as the names of its folder know it; it joins them once handled. Its
    // copy may be written on another thread, so the entry is handed back rather than remembered.
    struct Entry {
        std::size_t depth = 0;
        std::uint64_t folderSerial = 0;
        std::uint64_t key = 0;
        std::size_t index = 0;
        bool sameFolderAndKey(const Entry& other) const {
            return key == other.key && folderSerial == other.folderSerial && depth == other.depth;
        }
    };
    static Entry entryOf(const TreeWalker& walk);

    // Before the file step of the walk's current entry, whose copy's folder is `targetDir`: whether
    // the drive takes the entry's name for a file put in place earlier in this folder.
    bool takenByEarlier(const TreeWalker& walk, const Entry& entry, int targetDir);
    // The entry's file is in place, copied or found unchanged. Nothing once the walk has left its
    // folder: no later name can meet it there.
    void handled(const Entry& entry);

    // The text recorded for a refused name.
    static std::string failureText();
    // The key two names share when a drive that ignores case may take them for one: ASCII letters in
    // lower case, other characters of the Basic Multilingual Plane upper- then lower-cased (as the
    // drives' case tables do, and a little more), everything else as it is. Hashed, not kept.
    static std::uint64_t foldedKey(std::string_view name);

private:
    // Nonzero 64-bit keys, each with the place in its folder's listing of the first name that had it;
    // open addressing, so nothing is allocated per name.
    class KeySet {
    public:
        static constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);
        std::size_t find(std::uint64_t key) const;
        void insert(std::uint64_t key, std::size_t index);
        void clear();

    private:
        struct Slot {
            std::uint64_t key = 0;
            std::size_t index = 0;
        };
        std::vector<Slot> slots_;
        std::size_t count_ = 0;
    };
    struct Folder {
        std::uint64_t serial = 0;
        KeySet keys;
    };
    // Whether the drive, in the folder `targetDir`, finds a file made as `earlier` under `name`.
    bool sameOnDrive(int targetDir, std::string_view earlier, const char* name);

    FileSystem& fs_;
    std::vector<Folder> folders_;  // by depth of the walk
};

}  // namespace vek
