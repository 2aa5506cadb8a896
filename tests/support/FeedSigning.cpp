// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/FeedSigning.h"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace vek::test {

// Generates a key pair with libsodium and hands out the public key and signatures as text through
// toBase64. The library is started before the keys are made, and a failed start throws, so no
// signer exists without keys.
FeedSigner::FeedSigner() {
    static_assert(sizeof publicKey_ == crypto_sign_PUBLICKEYBYTES && sizeof secretKey_ == crypto_sign_SECRETKEYBYTES);
    // A repeated start answers 1, which is no failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    crypto_sign_keypair(publicKey_, secretKey_);
}

std::string FeedSigner::publicKeyBase64() const {
    return toBase64(std::string_view(reinterpret_cast<const char*>(publicKey_), sizeof publicKey_));
}

std::string FeedSigner::sign(std::string_view body) const {
    unsigned char signature[crypto_sign_BYTES];
    // The length is not asked for, as it is fixed.
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                         secretKey_);
    return toBase64(std::string_view(reinterpret_cast<const char*>(signature), sizeof signature));
}

std::string toBase64(std::string_view bytes) {
    std::vector<char> out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The buffer includes a closing NUL, where the string stops: 3 bytes give 4 characters.
    return std::string(out.data());
}

}  // namespace vek::test
