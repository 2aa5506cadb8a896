// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vek {

// Match keys of every source entry a run walked, held as 64-bit hashes: a collision can only keep
// an extra item in the copy, never remove one the source still has. The hashes sit in one array
// that grows by realloc (large blocks move by remapping pages, not by copying) and is sorted once
// the walk is over: 8 bytes per entry, no node per entry.
class KeepingSet {
public:
    KeepingSet() = default;
    ~KeepingSet();
    KeepingSet(KeepingSet&& other) noexcept;
    KeepingSet& operator=(KeepingSet&& other) noexcept;
    KeepingSet(const KeepingSet&) = delete;
    KeepingSet& operator=(const KeepingSet&) = delete;

    void insert(std::string_view matchKey);
    // Sorts what was inserted; `contains` does it itself if needed, so call this before sharing.
    void finish() const;
    bool contains(std::string_view matchKey) const;
    // Hashes held, counting a key inserted twice twice.
    std::size_t size() const { return size_; }

    static std::uint64_t hash(std::string_view bytes);

private:
    mutable std::uint64_t* hashes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    mutable bool sorted_ = true;
};

}  // namespace vek
