// SPDX-License-Identifier: GPL-3.0-or-later
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

#include "core/base/MatchKey.h"

namespace vek {

namespace {

// NFC, then the full locale-independent lower-case mapping, of one run of valid UTF-8.
void appendKeyOfValidRun(std::string_view run, std::string& out) {
    UErrorCode status = U_ZERO_ERROR;
    // UTF-16 never needs more units than the UTF-8 has bytes, and one more leaves room for a
    // terminator.
    std::vector<UChar> utf16(run.size() + 1);
    int32_t length = 0;
    u_strFromUTF8(utf16.data(), static_cast<int32_t>(utf16.size()), &length, run.data(),
                  static_cast<int32_t>(run.size()), &status);
    // A failure at this or a later step appends the run unchanged, so a key always comes out.
    if (U_FAILURE(status)) {
        out.append(run);
        return;
    }
    // ICU calls do nothing once status holds a failure, so the check after the normalisation
    // covers this call as well.
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    std::vector<UChar> composed(static_cast<std::size_t>(length) * 3 + 16);
    int32_t composedLength =
        unorm2_normalize(nfc, utf16.data(), length, composed.data(), static_cast<int32_t>(composed.size()), &status);
    if (U_FAILURE(status)) {
        out.append(run);
        return;
    }
    std::vector<UChar> lower(static_cast<std::size_t>(composedLength) * 3 + 16);
    int32_t lowerLength =
        u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), composed.data(), composedLength, "", &status);
    if (U_FAILURE(status)) {
        out.append(run);
        return;
    }
    // One UTF-16 unit takes at most three bytes in UTF-8; a surrogate pair takes four for its two
    // units.
    std::string utf8(static_cast<std::size_t>(lowerLength) * 3 + 4, '\0');
    int32_t utf8Length = 0;
    u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &utf8Length, lower.data(), lowerLength, &status);
    if (U_FAILURE(status)) {
        out.append(run);
        return;
    }
    out.append(utf8.data(), static_cast<std::size_t>(utf8Length));
}

}  // namespace

std::string matchKey(std::string_view text) {
    std::string out;
    appendMatchKey(text, out);
    return out;
}

void appendMatchKey(std::string_view text, std::string& out) {
    bool ascii = true;
    for (unsigned char c : text) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    // ASCII is already composed and folds byte by byte, so ICU is not needed.
    if (ascii) {
        // Folding starts where the new text does, leaving what the caller already had in `out`
        // untouched.
        const std::size_t start = out.size();
        out.append(text);
        for (std::size_t i = start; i < out.size(); ++i)
            if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] + 32);
        return;
    }
    // File names are bytes: runs of valid UTF-8 are folded, bytes that are not UTF-8 are kept as they are.
    const char* data = text.data();
    int32_t length = static_cast<int32_t>(text.size());
    int32_t runStart = 0, i = 0;
    while (i < length) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(data, i, length, c);
        if (c < 0) {
            // The valid run before the bad bytes goes out first, which keeps the order. For 'A',
            // 0xFF, 'B': "a" is appended, then 0xFF as it is, and the next run starts at index 2.
            appendKeyOfValidRun(text.substr(runStart, start - runStart), out);
            out.append(data + start, static_cast<std::size_t>(i - start));
            runStart = i;
        }
    }
    // The run after the last bad byte, or the whole text if there was none.
    appendKeyOfValidRun(text.substr(runStart), out);
}

}  // namespace vek
