// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace vek::test {

// A freshly generated Ed25519 key pair for signing test feeds.
class FeedSigner {
public:
    FeedSigner();

    // The raw 32-byte public key in standard base64, as a build would be configured with it.
    std::string publicKeyBase64() const;
    // The detached signature of `body` in standard base64, without a line break.
    std::string sign(std::string_view body) const;

private:
    unsigned char publicKey_[32];
    unsigned char secretKey_[64];
};

std::string toBase64(std::string_view bytes);

}  // namespace vek::test
