// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/CaseTwins.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "core/base/ReservedNames.h"
#include "core/base/Utf8.h"
#include "core/lang/Translate.h"
#include "core/walk/TreeWalker.h"

namespace vek {

namespace {

constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

void mix(std::uint64_t& hash, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        hash ^= (value >> (8 * i)) & 0xFF;
        hash *= kFnvPrime;
    }
}

// The code point of the UTF-8 sequence at `i`, advancing `i`; a byte that starts no valid sequence
// stands for itself, above the range of code points so that it never meets a character.
std::uint32_t nextCodePoint(std::string_view s, std::size_t& i) {
    if (const auto c = utf8CharAt(s, i)) {
        i += c->length;
        return c->value;
    }
    return 0x110000u + static_cast<unsigned char>(s[i++]);
}

}  // namespace

std::uint64_t CaseTwins::foldedKey(std::string_view name) {
    std::uint64_t hash = kFnvOffset;
    for (std::size_t i = 0; i < name.size();) {
        const auto byte = static_cast<unsigned char>(name[i]);
        std::uint32_t cp;
        if (byte < 0x80) {
            cp = byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte;
            ++i;
        } else {
            cp = nextCodePoint(name, i);
            // The drives' case tables map one UTF-16 unit to one: nothing beyond this plane.
            if (cp < 0x10000) cp = static_cast<std::uint32_t>(u_tolower(u_toupper(static_cast<UChar32>(cp))));
        }
        mix(hash, cp);
    }
    return hash == 0 ? 1 : hash;
}

std::string CaseTwins::failureText() {
    return L(
        "Ổ đích không phân biệt chữ hoa với chữ thường, nên tên này trùng với tên một file khác "
        "trong cùng thư mục; file này chưa được chép");
}

CaseTwins::Entry CaseTwins::entryOf(const TreeWalker& walk) {
    return {walk.depth(), walk.folderSerial(), foldedKey(walk.name()), walk.indexInFolder()};
}

bool CaseTwins::takenByEarlier(const TreeWalker& walk, const Entry& entry, int targetDir) {
    if (folders_.size() <= entry.depth) folders_.resize(entry.depth + 1);
    Folder& folder = folders_[entry.depth];
    if (folder.serial != entry.folderSerial) {
        folder.serial = entry.folderSerial;
        folder.keys.clear();
    }
    const std::size_t earlier = folder.keys.find(entry.key);
    return earlier != KeySet::kAbsent && sameOnDrive(targetDir, walk.folderListing().name(earlier), walk.cName());
}

void CaseTwins::handled(const Entry& entry) {
    if (entry.depth < folders_.size() && folders_[entry.depth].serial == entry.folderSerial)
        folders_[entry.depth].keys.insert(entry.key, entry.index);
}

bool CaseTwins::sameOnDrive(int targetDir, std::string_view earlier, const char* name) {
    // A temporary name: left behind by a run that stops here, the folder goes with the next clean-up.
    const std::string probe = reserved::newTempName();
    if (fs_.makeDirectory(targetDir, probe.c_str(), 0700) != 0) return false;
    bool same = false;
    if (Fd dir(fs_, fs_.openDirectory(targetDir, probe.c_str(), false)); dir.valid()) {
        if (Fd file(fs_, fs_.createExclusive(dir.get(), std::string(earlier).c_str(), 0600)); file.valid()) {
            (void)file.close();
            struct stat st;
            same = fs_.stat(dir.get(), name, st) == 0;
            // By its name, not by a listing: a network mount may not list a file made a moment ago,
            // and would keep the folder that still holds it.
            (void)fs_.remove(dir.get(), std::string(earlier).c_str());
        }
    }
    (void)fs_.remove(targetDir, probe.c_str());
    return same;
}

std::size_t CaseTwins::KeySet::find(std::uint64_t key) const {
    if (slots_.empty()) return kAbsent;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = key & mask;; i = (i + 1) & mask) {
        if (slots_[i].key == key) return slots_[i].index;
        if (slots_[i].key == 0) return kAbsent;
    }
}

void CaseTwins::KeySet::insert(std::uint64_t key, std::size_t index) {
    if ((count_ + 1) * 2 > slots_.size()) {
        std::vector<Slot> old(slots_.empty() ? 32 : slots_.size() * 2);
        old.swap(slots_);
        count_ = 0;
        for (const Slot& s : old)
            if (s.key != 0) insert(s.key, s.index);
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = key & mask;
    while (slots_[i].key != 0) {
        if (slots_[i].key == key) return;  // the first name with this key stays
        i = (i + 1) & mask;
    }
    slots_[i] = {key, index};
    ++count_;
}

void CaseTwins::KeySet::clear() {
    if (count_ == 0) return;
    // A large folder's table is not kept for the many small ones after it.
    if (slots_.size() > 1024 && count_ * 16 < slots_.size()) {
        slots_.assign(32, Slot{});
    } else {
        std::fill(slots_.begin(), slots_.end(), Slot{});
    }
    count_ = 0;
}

}  // namespace vek
