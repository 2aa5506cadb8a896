// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace vek {

// Standard base64 (RFC 4648, with padding) after white space and line breaks are trimmed at both
// ends. None when the text is not UTF-8 or anything else falls outside the alphabet, including a
// line break inside the text.
std::optional<std::vector<unsigned char>> decodeBase64Trimmed(std::string_view text);

// An Ed25519 public key in its raw 32-byte form.
using FeedPublicKey = std::array<unsigned char, 32>;

// The key configured for the feed, written in base64; none when it does not decode to 32 bytes.
std::optional<FeedPublicKey> feedPublicKeyFromBase64(std::string_view text);

// Whether `signatureFile` (the body of the detached signature file: base64 of a 64-byte Ed25519
// signature) was made with `key` over exactly `feedBody`. Every kind of malformed signature is
// simply not a match.
bool feedSignatureMatches(const FeedPublicKey& key, std::string_view signatureFile, std::string_view feedBody);

}  // namespace vek
