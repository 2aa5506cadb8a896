// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/update/FeedSignature.h"

#include <sodium.h>

#include <algorithm>
#include <cstdint>

#include "core/base/Utf8.h"

namespace vek {

namespace {

struct CodePoint {
    char32_t value;
    std::size_t begin;  // byte offsets in the text
    std::size_t end;
};

// The text's code points, or none when it is not well-formed UTF-8.
std::optional<std::vector<CodePoint>> decodeUtf8(std::string_view text) {
    std::vector<CodePoint> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = utf8CharAt(text, i);
        if (!c) return std::nullopt;
        out.push_back({c->value, i, i + c->length});
        i += c->length;
    }
    return out;
}

// White space and line breaks in the Unicode sense (separators Zs, tab, the line and paragraph
// breaks), since a signature or key pasted through an editor may carry any of them at its ends.
bool isSpaceOrLineBreak(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

void ensureSodium() {
    static const bool ready = sodium_init() >= 0;
    (void)ready;
}

}  // namespace

std::optional<std::vector<unsigned char>> decodeBase64Trimmed(std::string_view text) {
    auto points = decodeUtf8(text);
    if (!points) return std::nullopt;
    std::size_t first = 0, last = points->size();
    while (first < last && isSpaceOrLineBreak((*points)[first].value)) ++first;
    while (last > first && isSpaceOrLineBreak((*points)[last - 1].value)) --last;
    std::string_view inner;
    if (first < last) inner = text.substr((*points)[first].begin, (*points)[last - 1].end - (*points)[first].begin);

    ensureSodium();
    std::vector<unsigned char> bytes(inner.size() / 4 * 3 + 3);
    std::size_t length = 0;
    // No characters to ignore and no end pointer: anything outside the alphabet, or a missing
    // padding, fails the whole decoding instead of ending it early.
    if (sodium_base642bin(bytes.data(), bytes.size(), inner.data(), inner.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

std::optional<FeedPublicKey> feedPublicKeyFromBase64(std::string_view text) {
    auto bytes = decodeBase64Trimmed(text);
    if (!bytes || bytes->size() != crypto_sign_PUBLICKEYBYTES) return std::nullopt;
    FeedPublicKey key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

bool feedSignatureMatches(const FeedPublicKey& key, std::string_view signatureFile, std::string_view feedBody) {
    static_assert(std::tuple_size_v<FeedPublicKey> == crypto_sign_PUBLICKEYBYTES);
    auto signature = decodeBase64Trimmed(signatureFile);
    if (!signature || signature->size() != crypto_sign_BYTES) return false;
    ensureSodium();
    return crypto_sign_verify_detached(signature->data(), reinterpret_cast<const unsigned char*>(feedBody.data()),
                                       feedBody.size(), key.data()) == 0;
}

}  // namespace vek
