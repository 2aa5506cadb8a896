#include "engine/KeepingSet.h"

#include <cstring>

namespace vek {

namespace {
// Reduces each key to a 64-bit hash and appends it to one heap array without ordering it; the
// first lookup after an insert sorts the array, and lookups then search it by halves. That sort
// changes the array inside const calls, so finish() has to run before several threads call
// contains().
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
    // The 0 to 7 bytes left over are padded with zeros, and their count is mixed in: 11 bytes make
    // one block and a tail of 3.
    std::uint64_t tail = 0;
    std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
    return mix(h ^ tail ^ (static_cast<std::uint64_t>(bytes.size() - i) << 56));
}

}  // namespace vek
