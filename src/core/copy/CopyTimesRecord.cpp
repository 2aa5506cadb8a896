// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/CopyTimesRecord.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <vector>

#include "core/base/ReservedNames.h"
#include "core/copy/SettlingCopies.h"

namespace vek {

namespace {

// Keeps a text table that pairs each source file's state with that of its copy, so that a later
// run can tell an unchanged pair. load hands the stored text to parse, which fills entries_;
// during the run vouches compares against entries_ and carries matches into next_, while copied
// puts only the source half there. save fills in the missing copy halves, makes next_ the new
// entries_ and writes them out through text. A path neither vouched for nor copied in a run thus
// drops out of the table.
constexpr std::string_view kFirstLine = "vekbackup copy times 1\n";
// Seven numbers for the source, then six for the copy; text and parse must agree on both the count
// and the order.
constexpr std::size_t kNumbers = 13;

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A path on one line: only '%' and the line's end are written otherwise.
std::string escaped(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        // The escape sign is escaped too, or a name that really contains "%0A" would come back
        // with a line end: "a%0A" is written as "a%250A".
        if (c == '%')
            out += "%25";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

// Accepts only the two codes that escaped writes, and refuses an empty path. False makes parse
// drop the whole record.
bool unescaped(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A '%' at the very end gives an empty code, which is refused below; i + 1 is then the
        // text's size, which substr still allows.
        const std::string_view code = text.substr(i + 1, 2);
        if (code == "25")
            out += '%';
        else if (code == "0A")
            out += '\n';
        else
            return false;
        i += 2;
    }
    return !out.empty();
}

// The inode change time is set by every write, chmod or rename and by nothing else: one within the
// settling time of `now` may be followed by a write the times do not tell from the copied one.
bool changedLongAgo(const struct stat& st, TimePoint now) {
    const long long nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // Strictly earlier, in whole seconds: were kSettleSeconds 2, at second 100 a change at 96
    // would pass and one at 97 would not.
    return static_cast<long long>(st.st_ctim.tv_sec) < nowSeconds - (kSettleSeconds + 1);
}

}  // namespace

CopyTimesRecord CopyTimesRecord::load(FileSystem& fs, int targetFd) {
    std::string text;
    if (fs.readFile(targetFd, std::string(reserved::copyTimesName).c_str(), text) != 0) return {};
    return parse(text);
}

bool CopyTimesRecord::sameSource(const Entry& e, const struct stat& st) {
    // The change time catches a file rewritten with its old size and its modification time set
    // back.
    return e.sourceSize == st.st_size && sameTime(e.sourceModified, st.st_mtim) &&
           sameTime(e.sourceChanged, st.st_ctim) && e.sourceInode == static_cast<std::uint64_t>(st.st_ino) &&
           e.sourceMode == static_cast<std::uint32_t>(st.st_mode);
}

bool CopyTimesRecord::vouches(const std::string& relativePath, const struct stat& source, const struct stat& copy) {
    const auto it = entries_.find(relativePath);
    if (it == entries_.end()) return false;
    const Entry& e = it->second;
    if (!S_ISREG(source.st_mode) || !S_ISREG(copy.st_mode) || !sameSource(e, source)) return false;
    if (e.copySize != copy.st_size || copy.st_size != source.st_size || !sameTime(e.copyModified, copy.st_mtim) ||
        !sameTime(e.copyChanged, copy.st_ctim) || e.copyInode != static_cast<std::uint64_t>(copy.st_ino))
        return false;
    // Without this the entry would be missing from the next saved record, and the unchanged file
    // would be copied again.
    next_[relativePath] = e;
    return true;
}

void CopyTimesRecord::copied(const std::string& relativePath, const struct stat& source, TimePoint now) {
    if (!S_ISREG(source.st_mode) || !changedLongAgo(source, now)) {
        // An entry already in next_ for this path would describe a copy that has since been
        // replaced.
        next_.erase(relativePath);
        return;
    }
    Entry e;
    e.sourceSize = source.st_size;
    e.sourceModified = source.st_mtim;
    e.sourceChanged = source.st_ctim;
    e.sourceInode = static_cast<std::uint64_t>(source.st_ino);
    e.sourceMode = static_cast<std::uint32_t>(source.st_mode);
    // copySize is still -1, which marks the entry for save to read back.
    next_[relativePath] = e;
}

// If the entry stayed, save would read back whatever stands at that path, and an older copy of
// equal size would then pass for one of the new source.
void CopyTimesRecord::forget(const std::string& relativePath) { next_.erase(relativePath); }

int CopyTimesRecord::save(FileSystem& fs, int targetFd) {
    for (auto it = next_.begin(); it != next_.end();) {
        Entry& e = it->second;
        struct stat st;
        // Read back as the drive shows it now, with its name: what the next run will compare.
        if (e.copySize < 0) {
            // Needs the copies under their final names. With a source of 500 bytes and a copy
            // shown as 300 or missing, the entry is dropped and the file is copied again next run.
            if (fs.stat(targetFd, it->first.c_str(), st) != 0 || !S_ISREG(st.st_mode) || st.st_size != e.sourceSize) {
                it = next_.erase(it);
                continue;
            }
            e.copySize = st.st_size;
            e.copyModified = st.st_mtim;
            e.copyChanged = st.st_ctim;
            e.copyInode = static_cast<std::uint64_t>(st.st_ino);
        }
        ++it;
    }
    // Done before the write because text reads entries_; they stay replaced even if the write
    // fails.
    entries_ = std::move(next_);
    next_.clear();
    return fs.writeFileAtomically(targetFd, std::string(reserved::copyTimesName).c_str(), text(), 0600);
}

std::string CopyTimesRecord::text() const {
    std::string out(kFirstLine);
    for (const auto& [path, e] : entries_) {
        // A size of -1 in the text would make parse refuse the whole record.
        if (e.copySize < 0) continue;
        // Inode numbers are unsigned: one above the signed range is written as a negative number,
        // and the cast in parse restores it.
        const long long numbers[kNumbers] = {e.sourceSize,
                                             e.sourceModified.tv_sec,
                                             e.sourceModified.tv_nsec,
                                             e.sourceChanged.tv_sec,
                                             e.sourceChanged.tv_nsec,
                                             static_cast<long long>(e.sourceInode),
                                             e.sourceMode,
                                             e.copySize,
                                             e.copyModified.tv_sec,
                                             e.copyModified.tv_nsec,
                                             e.copyChanged.tv_sec,
                                             e.copyChanged.tv_nsec,
                                             static_cast<long long>(e.copyInode)};
        // The last number gets its space too, as parse expects one after each. The path comes
        // last, so it may contain spaces itself.
        for (long long n : numbers) out += std::to_string(n) + ' ';
        out += escaped(path);
        out += '\n';
    }
    return out;
}

CopyTimesRecord CopyTimesRecord::parse(std::string_view text) {
    CopyTimesRecord record;
    if (!text.starts_with(kFirstLine)) return {};
    text.remove_prefix(kFirstLine.size());
    std::string path;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return {};  // cut short
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        long long numbers[kNumbers];
        for (long long& n : numbers) {
            const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), n);
            // The end is tested before *ptr is read, since a number may run up to the end of the
            // line.
            if (ec != std::errc() || ptr == line.data() + line.size() || *ptr != ' ') return {};
            line.remove_prefix(static_cast<std::size_t>(ptr - line.data()) + 1);
        }
        if (!unescaped(line, path)) return {};
        Entry e;
        e.sourceSize = numbers[0];
        e.sourceModified = {static_cast<time_t>(numbers[1]), static_cast<long>(numbers[2])};
        e.sourceChanged = {static_cast<time_t>(numbers[3]), static_cast<long>(numbers[4])};
        e.sourceInode = static_cast<std::uint64_t>(numbers[5]);
        e.sourceMode = static_cast<std::uint32_t>(numbers[6]);
        e.copySize = numbers[7];
        e.copyModified = {static_cast<time_t>(numbers[8]), static_cast<long>(numbers[9])};
        e.copyChanged = {static_cast<time_t>(numbers[10]), static_cast<long>(numbers[11])};
        e.copyInode = static_cast<std::uint64_t>(numbers[12]);
        // save keeps no entry whose sizes differ, so such a line was not written by it. One bad
        // line discards the entries already read as well.
        if (e.sourceSize < 0 || e.copySize != e.sourceSize || numbers[2] < 0 || numbers[2] >= 1'000'000'000 ||
            numbers[9] < 0 || numbers[9] >= 1'000'000'000 || numbers[4] < 0 || numbers[4] >= 1'000'000'000 ||
            numbers[11] < 0 || numbers[11] >= 1'000'000'000)
            return {};
        // emplace does not overwrite: a path listed twice leaves no way to tell which entry holds,
        // so nothing is taken.
        if (!record.entries_.emplace(path, e).second) return {};
    }
    return record;
}

}  // namespace vek
