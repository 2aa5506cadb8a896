// SPDX-License-Identifier: GPL-3.0-or-later
// The detached Ed25519 signature of the update feed and the strict base64 around it.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/update/FeedSignature.h"
#include "support/FeedSigning.h"
#include "support/TempDir.h"

namespace vek {
namespace {

// Follows a signature check from text to verdict: feedPublicKeyFromBase64() yields a key or
// nothing, and feedSignatureMatches() takes that key, the text of the signature file and the raw
// feed bytes. Keys and signatures come from a test signer first, then from fixtures on disk. The
// decoder is also tested alone, since white space may surround the base64 but not break it up.
const std::string feedBody = R"({"apps":[{"id":"vekbackup","versions":[{"version":"1.1","build":2}]}]})";

TEST(FeedSignatureTest, VerifiesTheExactBytesOnly) {
    // Each signer has a key pair of its own, which the case signed by another key relies on.
    test::FeedSigner signer;
    auto key = feedPublicKeyFromBase64(signer.publicKeyBase64());
    ASSERT_TRUE(key);
    const std::string signature = signer.sign(feedBody);

    std::string flipped = feedBody;
    // Turns the quote at index 10 (0x22) into '#' (0x23), so the length stays the same and only
    // the content differs.
    flipped[10] ^= 0x01;
    struct Case {
        const char* name;
        std::string signatureFile;
        std::string body;
        bool matches;
    };
    // An Ed25519 signature is 64 bytes, so its base64 has 88 characters ending in two '=', and
    // dropping two removes just the padding. The cut at 40 falls between groups of four, so the
    // break itself is what gets refused. Malformed text and a wrong signature both answer false.
    const Case cases[] = {
        {"as signed", signature, feedBody, true},
        {"trailing newline in the signature file", signature + "\n", feedBody, true},
        {"white space around the signature", " \t\r\n" + signature + "\r\n\u00A0\u2028", feedBody, true},
        {"trailing newline added to the feed", signature, feedBody + "\n", false},
        {"one byte changed in the feed", signature, flipped, false},
        {"line break inside the base64", signature.substr(0, 40) + "\n" + signature.substr(40), feedBody, false},
        {"space inside the base64", signature.substr(0, 40) + " " + signature.substr(40), feedBody, false},
        {"padding removed", signature.substr(0, signature.size() - 2), feedBody, false},
        {"URL-safe alphabet", "-_" + signature.substr(2), feedBody, false},
        {"63 bytes", test::toBase64(std::string(63, 'x')), feedBody, false},
        {"65 bytes", test::toBase64(std::string(65, 'x')), feedBody, false},
        {"empty file", "", feedBody, false},
        {"not UTF-8", signature + "\xff", feedBody, false},
        {"signed by another key", test::FeedSigner().sign(feedBody), feedBody, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(feedSignatureMatches(*key, c.signatureFile, c.body), c.matches);
    }
}

TEST(FeedSignatureTest, PublicKeyMustBe32BytesOfStrictBase64) {
    test::FeedSigner signer;
    const std::string good = signer.publicKeyBase64();
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    // The hexadecimal case uses only base64 characters, but 64 of them decode to 48 bytes, so the
    // length check must refuse it.
    const Case cases[] = {
        {"as configured", good, true},
        {"white space at both ends", "\n  " + good + " \n", true},
        {"empty", "", false},
        {"only white space", " \n ", false},
        {"31 bytes", test::toBase64(std::string(31, 'k')), false},
        {"33 bytes", test::toBase64(std::string(33, 'k')), false},
        {"line break inside", good.substr(0, 20) + "\n" + good.substr(20), false},
        {"not base64", "not a key at all", false},
        {"hexadecimal", std::string(64, 'a'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(feedPublicKeyFromBase64(c.text).has_value(), c.accepted);
    }
}

TEST(FeedSignatureTest, Base64DecodesStrictly) {
    EXPECT_EQ(decodeBase64Trimmed("  aGk=\n"), (std::vector<unsigned char>{'h', 'i'}));
    EXPECT_EQ(decodeBase64Trimmed(""), std::vector<unsigned char>{});
    EXPECT_FALSE(decodeBase64Trimmed("aGk"));     // padding is required
    EXPECT_FALSE(decodeBase64Trimmed("aG\nk="));  // nothing is skipped inside
    // Two groups that are valid apart are refused when joined, because padding may only end the
    // text.
    EXPECT_FALSE(decodeBase64Trimmed("aGk=aGk="));
    EXPECT_FALSE(decodeBase64Trimmed("a\xc3"));  // cut UTF-8
}

// A feed signed with OpenSSL, the key and signature written as a publisher would: proof that we
// read the standard forms and not merely our own.
TEST(FeedSignatureTest, VerifiesAFeedSignedByOpenSsl) {
    const std::filesystem::path fixtures = std::filesystem::path(VEK_TEST_SOURCE_DIR) / "fixtures";
    // The signature covers the file byte for byte, so reformatting this fixture, even by a final
    // newline, makes the check fail until it is signed again.
    const std::string feed = test::readFile(fixtures / "feed.json");
    auto key = feedPublicKeyFromBase64(test::readFile(fixtures / "public-key.b64"));
    ASSERT_TRUE(key);
    const std::string signature = test::readFile(fixtures / "feed.json.sig");
    EXPECT_TRUE(feedSignatureMatches(*key, signature, feed));

    std::string tampered = feed;
    // The pattern is 11 characters long and so is its replacement. The fixture must contain it:
    // otherwise find() returns npos and replace() throws std::out_of_range.
    tampered.replace(tampered.find("\"build\": 13"), 11, "\"build\": 14");
    EXPECT_FALSE(feedSignatureMatches(*key, signature, tampered));
}

}  // namespace
}  // namespace vek
