// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/job/TargetMarker.h"

#include <fcntl.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

namespace vek {

// Reads and writes the small text that ties a copy folder to a job. Reading goes from a folder
// path to an open descriptor, then to the bytes, then to parse, and a failure at any step gives
// none. text() writes the form that parse reads back.
std::optional<TargetMarker> TargetMarker::parse(std::string_view bytes) {
    // Split at runs of Unicode white space; refuse bytes that are not UTF-8.
    std::vector<std::string_view> tokens;
    const char* data = bytes.data();
    int32_t length = static_cast<int32_t>(bytes.size());
    int32_t i = 0, tokenStart = -1;
    while (i < length) {
        // U8_NEXT moves i past the character, so its first byte is kept here: a token must end
        // before the white space, not after it.
        int32_t start = i;
        UChar32 c;
        U8_NEXT(data, i, length, c);
        // ICU gives a negative value for an ill-formed sequence.
        if (c < 0) return std::nullopt;
        if (u_isUWhiteSpace(c)) {
            // A tokenStart of -1 means outside a token, so white space in a row, or at the start,
            // adds no empty tokens.
            if (tokenStart >= 0) tokens.push_back(bytes.substr(tokenStart, start - tokenStart));
            tokenStart = -1;
        } else if (tokenStart < 0) {
            tokenStart = start;
        }
    }
    if (tokenStart >= 0) tokens.push_back(bytes.substr(tokenStart));
    if (tokens.empty()) return std::nullopt;
    auto id = Uuid::parse(tokens.front());
    if (!id) return std::nullopt;
    TargetMarker marker{*id, false};
    // "shared" counts at any place after the UUID, and other words are passed over.
    for (auto token : tokens)
        if (token == "shared") marker.shared = true;
    return marker;
}

std::optional<TargetMarker> TargetMarker::contentsOfAt(FileSystem& fs, int folderFd) {
    std::string bytes;
    if (fs.readFile(folderFd, fileName, bytes) != 0) return std::nullopt;
    return parse(bytes);
}

std::optional<TargetMarker> TargetMarker::contentsOf(const std::filesystem::path& folder, FileSystem& fs) {
    Fd folderFd(fs, fs.openDirectory(AT_FDCWD, folder.c_str(), true));
    if (!folderFd.valid()) return std::nullopt;
    return contentsOfAt(fs, folderFd.get());
}

std::string TargetMarker::text() const { return jobID.toString() + (shared ? " shared\n" : "\n"); }

void TargetMarker::writeAt(FileSystem& fs, int folderFd) const {
    (void)fs.writeFileAtomically(folderFd, fileName, text(), 0644);
}

}  // namespace vek
