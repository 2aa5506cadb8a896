// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/mirror/KeepingSet.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace vek {

namespace {
// Keeps a set of keys as 64-bit hashes in one malloc'd array. Inserting only appends and marks the
// array unsorted; the next lookup sorts it, then searches by halves. Mixing lookups with inserts
// gives right answers but sorts the whole array again after each insert.
std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}
}  // namespace

std::uint64_t KeepingSet::hash(std::string_view bytes) {
    // Eight bytes at a time, each block mixed in, then the length: well spread and cheap.
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ bytes.size();
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t block;
        std::memcpy(&block, bytes.data() + i, 8);
        h = mix(h ^ block) + 0x9E3779B97F4A7C15ULL;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
    // For an 11-byte key the loop takes 8 bytes, tail holds the other 3 padded with zeros, and 3
    // << 56 is mixed in with them.
    return mix(h ^ tail ^ (static_cast<std::uint64_t>(bytes.size() - i) << 56));
}

}  // namespace vek

namespace vek {

KeepingSet::~KeepingSet() { std::free(hashes_); }

KeepingSet::KeepingSet(KeepingSet&& other) noexcept
    : hashes_(std::exchange(other.hashes_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      sorted_(std::exchange(other.sorted_, true)) {}

KeepingSet& KeepingSet::operator=(KeepingSet&& other) noexcept {
    // Moving a set onto itself would otherwise free the array and keep the pointer to it.
    if (this != &other) {
        std::free(hashes_);
        hashes_ = std::exchange(other.hashes_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        sorted_ = std::exchange(other.sorted_, true);
    }
    return *this;
}

void KeepingSet::insert(std::string_view matchKey) {
    if (size_ == capacity_) {
        const std::size_t capacity = capacity_ ? capacity_ * 2 : 1024;
        void* grown = std::realloc(hashes_, capacity * sizeof *hashes_);
        // A failed realloc leaves the old block alive, and hashes_ and capacity_ still describe
        // it, so the set stays usable.
        if (!grown) throw std::bad_alloc();
        hashes_ = static_cast<std::uint64_t*>(grown);
        capacity_ = capacity;
    }
    hashes_[size_++] = hash(matchKey);
    sorted_ = false;
}

// Sorts through mutable members although const, so two threads making the first lookup at once
// would race.
void KeepingSet::finish() const {
    if (sorted_) return;
    std::sort(hashes_, hashes_ + size_);
    sorted_ = true;
}

bool KeepingSet::contains(std::string_view matchKey) const {
    finish();
    return std::binary_search(hashes_, hashes_ + size_, hash(matchKey));
}

}  // namespace vek
