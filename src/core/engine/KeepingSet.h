#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_set>

namespace vek {

// Match keys of every source entry a run walked, held as 64-bit hashes: a collision can only keep
// an extra item in the copy, never remove one the source still has.
class KeepingSet {
public:
    void insert(std::string_view matchKey) { hashes_.insert(hash(matchKey)); }
    bool contains(std::string_view matchKey) const { return hashes_.count(hash(matchKey)) != 0; }
    std::size_t size() const { return hashes_.size(); }
    void reserve(std::size_t n) { hashes_.reserve(n); }

    static std::uint64_t hash(std::string_view bytes);

private:
    struct Identity {
        std::size_t operator()(std::uint64_t h) const { return static_cast<std::size_t>(h); }
    };
    std::unordered_set<std::uint64_t, Identity> hashes_;
};

}  // namespace vek
