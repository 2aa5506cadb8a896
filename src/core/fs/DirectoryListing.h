// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vek {

// The entries of one folder, names kept end to end in one buffer, so that listing folder after
// folder into the same listing allocates nothing once it has grown to the largest folder.
class DirectoryListing {
public:
    void clear() {
        bytes_.clear();
        entries_.clear();
    }
    // `type` is a DT_* value of readdir, DT_UNKNOWN when the file system does not say.
    void add(std::string_view name, unsigned char type) {
        entries_.push_back({bytes_.size(), static_cast<std::uint32_t>(name.size()), type});
        bytes_.append(name);
        bytes_.push_back('\0');
    }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    std::string_view name(std::size_t i) const { return {bytes_.data() + entries_[i].offset, entries_[i].length}; }
    const char* cName(std::size_t i) const { return bytes_.data() + entries_[i].offset; }
    unsigned char type(std::size_t i) const { return entries_[i].type; }
    // Drops the entries `drop` answers true for (given their index), keeping the others' order.
    template <class Drop>
    void dropIf(Drop drop) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (!drop(i)) entries_[kept++] = entries_[i];
        entries_.resize(kept);
    }
    // Names in byte order.
    void sort() {
        const char* base = bytes_.data();
        std::sort(entries_.begin(), entries_.end(), [base](const Entry& a, const Entry& b) {
            return std::string_view(base + a.offset, a.length) < std::string_view(base + b.offset, b.length);
        });
    }

private:
    struct Entry {
        std::size_t offset;
        std::uint32_t length;
        unsigned char type;
    };
    std::string bytes_;
    std::vector<Entry> entries_;
};

}  // namespace vek
