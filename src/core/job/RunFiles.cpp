// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/job/RunFiles.h"

#include <algorithm>
#include <charconv>

namespace vek {

namespace {

// Writes the files and folders of a run as a compact text list and reads such a list back. Each
// add() makes one line, in which the path is stored as the number of leading bytes shared with the
// path before it and the rest, so lines can only be read in the order they were written. Lines
// gather in memory pieces, which spill() moves to a temporary file once the limit is reached.
// text() joins header, spilled bytes and pieces in that order, and parseRunFiles() rebuilds the
// paths, refusing the whole text at the first malformed line.
constexpr std::string_view kHeader = "vekbackup-run-files 1\n";
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

template <typename Number>
bool readNumber(std::string_view& text, Number& value, char end) {
    auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number that runs to the end of the text is refused before next is read, since its end
    // character must follow. That character is consumed along with the digits.
    if (error != std::errc() || next == text.data() + text.size() || *next != end) return false;
    text.remove_prefix(static_cast<std::size_t>(next - text.data()) + 1);
    return true;
}

}  // namespace

RunFilesRecorder::RunFilesRecorder(std::size_t inMemory) : inMemory_(std::max(inMemory, std::size_t{1})) {}

RunFilesRecorder::~RunFilesRecorder() {
    if (spilled_) std::fclose(spilled_);
}

void RunFilesRecorder::append(std::string_view bytes) {
    // A line goes whole into one piece, and a piece is not grown past its reserved capacity, so
    // bytes already held are not copied again. The limit is checked only when a new piece is
    // needed, so held_ can pass it while the last piece fills.
    if (pieces_.empty() || pieces_.back().size() + bytes.size() > pieces_.back().capacity()) {
        if (held_ + bytes.size() > inMemory_) spill();
        pieces_.emplace_back();
        pieces_.back().reserve(std::max(std::min(kPieceBytes, inMemory_), bytes.size()));
    }
    pieces_.back().append(bytes);
    held_ += bytes.size();
}

void RunFilesRecorder::spill() {
    if (lost_ || pieces_.empty()) return;
    // Unnamed and removed by the system when closed, whatever ends the run.
    if (!spilled_) spilled_ = std::tmpfile();
    if (!spilled_) {
        // No room for it elsewhere: the list stays whole in memory, as it did before it could spill.
        return;
    }
    // A short write leaves a gap in the list, so lost_ makes text() give nothing rather than a
    // list with entries missing.
    for (const auto& piece : pieces_)
        if (std::fwrite(piece.data(), 1, piece.size(), spilled_) != piece.size()) lost_ = true;
    pieces_.clear();
    held_ = 0;
}

void RunFilesRecorder::add(std::string_view relativePath, const struct stat& st) {
    const bool folder = S_ISDIR(st.st_mode);
    std::size_t shared = 0;
    const std::size_t most = std::min(last_.size(), relativePath.size());
    while (shared < most && last_[shared] == relativePath[shared]) ++shared;
    std::string& line = line_;
    // After "docs/a.txt", a 12-byte "docs/b.txt" modified at second 1700000000 becomes "5 5 f 12
    // 1700000000 0 b.txt": 5 bytes shared, 5 of its own.
    line = std::to_string(shared);
    line += ' ';
    line += std::to_string(relativePath.size() - shared);
    line += folder ? " d " : " f ";
    line += std::to_string(folder ? 0 : static_cast<std::int64_t>(st.st_size));
    line += ' ';
    line += std::to_string(folder ? 0 : static_cast<long long>(st.st_mtim.tv_sec));
    line += ' ';
    line += std::to_string(folder ? 0 : static_cast<long>(st.st_mtim.tv_nsec));
    line += ' ';
    line.append(relativePath.substr(shared));
    line += '\n';
    append(line);
    last_.assign(relativePath);
    ++count_;
}

std::optional<std::string> RunFilesRecorder::text() const {
    if (lost_) return std::nullopt;
    std::size_t size = kHeader.size() + held_;
    long spilledBytes = 0;
    if (spilled_) {
        // The position is the size of the file because it stands at the end: writes leave it
        // there, and the seek below puts it back after reading.
        if (std::fflush(spilled_) != 0 || (spilledBytes = std::ftell(spilled_)) < 0) return std::nullopt;
        size += static_cast<std::size_t>(spilledBytes);
    }
    std::string out;
    out.reserve(size);
    out += kHeader;
    if (spilled_) {
        std::rewind(spilled_);
        out.resize(kHeader.size() + static_cast<std::size_t>(spilledBytes));
        const bool whole = std::fread(out.data() + kHeader.size(), 1, static_cast<std::size_t>(spilledBytes),
                                      spilled_) == static_cast<std::size_t>(spilledBytes);
        // Later pieces are appended at the end again.
        std::fseek(spilled_, 0, SEEK_END);
        if (!whole) return std::nullopt;
    }
    for (const auto& piece : pieces_) out += piece;
    return out;
}

std::optional<std::vector<RunFile>> parseRunFiles(std::string_view text) {
    if (!text.starts_with(kHeader)) return std::nullopt;
    text.remove_prefix(kHeader.size());
    std::vector<RunFile> out;
    std::string last;
    while (!text.empty()) {
        std::size_t shared = 0, length = 0;
        long long seconds = 0;
        long nanoseconds = 0;
        RunFile file;
        if (!readNumber(text, shared, ' ') || !readNumber(text, length, ' ')) return std::nullopt;
        if (text.size() < 2 || (text[0] != 'f' && text[0] != 'd') || text[1] != ' ') return std::nullopt;
        file.folder = text[0] == 'd';
        text.remove_prefix(2);
        if (!readNumber(text, file.size, ' ') || !readNumber(text, seconds, ' ') || !readNumber(text, nanoseconds, ' '))
            return std::nullopt;
        if (shared > last.size() || text.size() < length + 1 || text[length] != '\n' || file.size < 0 ||
            nanoseconds < 0 || nanoseconds >= 1'000'000'000)
            return std::nullopt;
        file.path = last.substr(0, shared);
        // The path is taken by its length, not up to a line break, so a name that holds spaces or
        // line breaks comes back whole.
        file.path.append(text.substr(0, length));
        text.remove_prefix(length + 1);
        if (file.path.empty()) return std::nullopt;
        file.modified.tv_sec = static_cast<time_t>(seconds);
        file.modified.tv_nsec = nanoseconds;
        last = file.path;
        out.push_back(std::move(file));
    }
    return out;
}

}  // namespace vek
