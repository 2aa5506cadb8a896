// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/leaveout/LeaveOut.h"

#include <cctype>

#include "core/base/MatchKey.h"
#include "core/base/Utf8.h"
#include "core/lang/Translate.h"

namespace vek {

namespace {

constexpr std::string_view kAnyDepth = "**";
// Before a pattern: letter case does not count.
constexpr std::string_view kCaseless = "(?i)";

// One character of a name: a UTF-8 sequence, or a single byte where the name is not UTF-8.
std::size_t charLength(std::string_view text, std::size_t at) {
    if (static_cast<unsigned char>(text[at]) < 0x80) return 1;
    const auto c = utf8CharAt(text, at);
    return c ? c->length : 1;
}

char32_t charValue(std::string_view text, std::size_t at) {
    if (static_cast<unsigned char>(text[at]) < 0x80) return static_cast<unsigned char>(text[at]);
    const auto c = utf8CharAt(text, at);
    // A byte that starts no character stands for itself, past every code point.
    return c ? c->value : 0x110000 + static_cast<unsigned char>(text[at]);
}

// Where the bracket expression opening at `at` ends (the index of its "]"), or npos when it is not
// closed. A "]" first in the set (after any "!" or "^") belongs to it.
std::size_t bracketEnd(std::string_view glob, std::size_t at) {
    std::size_t i = at + 1;
    if (i < glob.size() && (glob[i] == '!' || glob[i] == '^')) ++i;
    if (i < glob.size() && glob[i] == ']') ++i;
    for (; i < glob.size(); ++i) {
        if (glob[i] == '\\') {
            ++i;
            continue;
        }
        if (glob[i] == ']') return i;
    }
    return std::string_view::npos;
}

// Whether the character `c` is in the bracket expression glob[open..close].
bool inBracket(std::string_view glob, std::size_t open, std::size_t close, char32_t c) {
    std::size_t i = open + 1;
    bool negated = false;
    if (glob[i] == '!' || glob[i] == '^') {
        negated = true;
        ++i;
    }
    bool found = false;
    bool first = true;
    while (i < close && (first || glob[i] != ']')) {
        first = false;
        if (glob[i] == '\\') ++i;
        const char32_t low = charValue(glob, i);
        i += charLength(glob, i);
        char32_t high = low;
        if (i + 1 < close && glob[i] == '-') {
            std::size_t h = i + 1;
            if (glob[h] == '\\') ++h;
            high = charValue(glob, h);
            i = h + charLength(glob, h);
        }
        if (low <= c && c <= high) found = true;
    }
    return found != negated;
}

// A name against one segment of a pattern: `*` any run of characters, `?` one character, `[...]`
// one of a set, `\` the next character as it is.
bool globMatch(std::string_view glob, std::string_view name) {
    std::size_t g = 0, n = 0;
    std::size_t starG = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (g < glob.size()) {
            const char c = glob[g];
            if (c == '*') {
                starG = ++g;
                starN = n;
                continue;
            }
            if (c == '?') {
                ++g;
                n += charLength(name, n);
                continue;
            }
            if (c == '[') {
                const std::size_t close = bracketEnd(glob, g);
                if (inBracket(glob, g, close, charValue(name, n))) {
                    g = close + 1;
                    n += charLength(name, n);
                    continue;
                }
            } else {
                const std::size_t at = c == '\\' ? g + 1 : g;
                if (name[n] == glob[at]) {
                    g = at + 1;
                    ++n;
                    continue;
                }
            }
        }
        // A mismatch: the last `*` takes one more character, if there was one.
        if (starG == std::string_view::npos) return false;
        starN += charLength(name, starN);
        n = starN;
        g = starG;
    }
    while (g < glob.size() && glob[g] == '*') ++g;
    return g == glob.size();
}

bool hasWildcard(std::string_view segment) {
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] == '\\') {
            ++i;
            continue;
        }
        if (segment[i] == '*' || segment[i] == '?' || segment[i] == '[') return true;
    }
    return false;
}

std::string unescaped(std::string_view segment) {
    std::string out;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] == '\\' && i + 1 < segment.size()) ++i;
        out += segment[i];
    }
    return out;
}

// Whether the names of `path` from `at` on match the segments from `s` on.
bool segmentsMatch(const std::vector<std::string>& segments, std::size_t s, std::string_view path, std::size_t at) {
    if (s == segments.size()) return at > path.size();  // every name used up
    if (at > path.size()) {
        // Names run out: only "**" left, and not a trailing one (that one needs something inside).
        for (std::size_t k = s; k < segments.size(); ++k)
            if (segments[k] != kAnyDepth || k + 1 == segments.size()) return false;
        return true;
    }
    const std::size_t slash = path.find('/', at);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (segments[s] == kAnyDepth) {
        // Zero names (never for a trailing "**": that one stands for what is inside), or one more.
        if (s + 1 < segments.size() && segmentsMatch(segments, s + 1, path, at)) return true;
        return segmentsMatch(segments, s, path, end + 1) || (s + 1 == segments.size());
    }
    if (!globMatch(segments[s], path.substr(at, end - at))) return false;
    return segmentsMatch(segments, s + 1, path, end + 1);
}

std::string_view lastName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The problem with the bracket expression glob[open..close], or an empty text: a range written
// backwards would match its first character alone, and a class such as [:alpha:] would be read as
// a set of its letters.
std::string bracketProblem(std::string_view glob, std::size_t open, std::size_t close) {
    std::size_t i = open + 1;
    if (glob[i] == '!' || glob[i] == '^') ++i;
    bool first = true;
    while (i < close && (first || glob[i] != ']')) {
        first = false;
        if (glob[i] == '[' && i + 1 < close && (glob[i + 1] == ':' || glob[i + 1] == '=' || glob[i + 1] == '.'))
            return L("Không có lớp ký tự như [:alpha:]: hãy liệt kê các ký tự, ví dụ [a-zA-Z]");
        if (glob[i] == '\\') ++i;
        const char32_t low = charValue(glob, i);
        i += charLength(glob, i);
        if (i + 1 < close && glob[i] == '-') {
            std::size_t h = i + 1;
            if (glob[h] == '\\') ++h;
            if (charValue(glob, h) < low)
                return L("Khoảng ký tự bị ngược: viết ký tự nhỏ trước, ví dụ [a-z] chứ không phải [z-a]");
            i = h + charLength(glob, h);
        }
    }
    return {};
}

// The problem with a line that reads as a path of another kind than the source's own, or an empty
// text. `source` is the source folder's absolute path, or empty when it is not known.
std::string pathProblem(std::string_view text, std::string_view source) {
    if (text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
        (text[2] == '\\' || text[2] == '/'))
        return L(
            "Đây là đường dẫn kiểu Windows: hãy viết đường dẫn tính từ thư mục gốc, với dấu /, ví dụ /Documents/Work/");
    if (text == "~" || text.starts_with("~/"))
        return L(
            "Dấu ~ ở đây không phải thư mục nhà: hãy viết đường dẫn tính từ thư mục gốc, ví dụ /Downloads/ (viết \\~ "
            "cho một tên bắt đầu bằng ~)");
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '\\') continue;
        const char next = text[i + 1];
        if (next == '/') return L("Dấu \\ không giữ được dấu /: dấu / luôn ngăn cách hai thư mục");
        if (std::isalnum(static_cast<unsigned char>(next)))
            return L(
                "Dấu \\ chỉ đứng trước một ký tự đặc biệt (* ? [ ] \\ # ! hay khoảng trắng); giữa hai thư mục hãy viết "
                "dấu /, ví dụ Documents/Work");
        ++i;
    }
    // The source's own path written in full: a pattern is read from inside the source, where no
    // such path is. Not for a source one folder below the root ("/data"), which may well hold a
    // folder of its own name at its top.
    std::string_view folder = source;
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    if (folder.size() > 1 && folder.front() == '/' && folder.find('/', 1) != std::string_view::npos &&
        text.starts_with(folder) && (text.size() == folder.size() || text[folder.size()] == '/')) {
        std::string inside(text.substr(folder.size()));
        if (inside.empty() || inside == "/") return L("Đây là chính thư mục gốc: mẫu này sẽ bỏ qua tất cả");
        return L("Đây là đường dẫn đầy đủ: mẫu được đọc từ bên trong thư mục gốc, hãy viết %@", inside);
    }
    return {};
}

// The problem with one segment, or an empty text.
std::string segmentProblem(std::string_view segment) {
    if (segment.empty()) return L("Hai dấu / liền nhau");
    if (segment == "." || segment == "..") return L("Không dùng được . hay .. trong mẫu");
    if (segment != kAnyDepth) {
        for (std::size_t i = 0; i < segment.size(); ++i) {
            if (segment[i] == '\\') {
                ++i;
                continue;
            }
            if (segment[i] == '[') {
                const std::size_t close = bracketEnd(segment, i);
                if (close == std::string_view::npos) return L("Thiếu dấu ] đóng nhóm ký tự");
                if (std::string reason = bracketProblem(segment, i, close); !reason.empty()) return reason;
                i = close;
            } else if (segment[i] == '*' && i + 1 < segment.size() && segment[i + 1] == '*') {
                return L("** chỉ đứng riêng giữa hai dấu /, ví dụ **/build/");
            }
        }
    }
    return {};
}

}  // namespace

std::string_view LeaveOut::patternText(std::string_view line) {
    std::string_view text = line;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    // A line of blanks alone is a blank line, tabs or not: no one writes a name of tabs that way.
    if (text.find_first_not_of(" \t") == std::string_view::npos) return {};
    // Spaces at the end are dropped, as in every ignore file, unless a backslash keeps the first.
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ') --end;
    if (end < text.size()) {
        std::size_t slashes = 0;
        while (slashes < end && text[end - 1 - slashes] == '\\') ++slashes;
        if (slashes % 2 == 1) ++end;
    }
    return text.substr(0, end);
}

bool LeaveOut::blanksMatter(std::string_view line) {
    const std::string_view text = patternText(line);
    if (text.empty() || text.front() == '#') return false;
    return text.front() == ' ' || text.front() == '\t' || text.back() == '\t' ||
           (text.size() >= 2 && text.back() == ' ' && text[text.size() - 2] == '\\');
}

Expected<LeaveOut, PatternProblem> LeaveOut::parse(const std::vector<std::string>& lines, std::string_view source) {
    LeaveOut rules;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::size_t number = index + 1;
        const std::string_view text = patternText(lines[index]);
        if (text.empty() || text.front() == '#') continue;
        const auto problem = [&](std::string reason) { return Unexpected(PatternProblem{number, std::move(reason)}); };
        if (text.front() == '!') return problem(L("Không có mẫu phủ định (!): mỗi dòng chỉ bỏ qua thêm"));
        {
            std::size_t slashes = 0;
            while (slashes < text.size() && text[text.size() - 1 - slashes] == '\\') ++slashes;
            if (slashes % 2 == 1) return problem(L("Dấu \\ ở cuối dòng không giữ được ký tự nào"));
        }
        if (std::string reason = pathProblem(text, source); !reason.empty()) return problem(std::move(reason));
        Pattern pattern;
        pattern.text = std::string(text);
        pattern.line = number;
        std::string_view body = text;
        if (body.starts_with(kCaseless)) {
            pattern.caseless = true;
            body.remove_prefix(kCaseless.size());
            if (std::string reason = pathProblem(body, source); !reason.empty()) return problem(std::move(reason));
        }
        if (body.empty()) return problem(L("Mẫu không có tên nào: nó sẽ bỏ qua cả thư mục gốc"));
        if (body.front() == '/') {
            pattern.anchored = true;
            body.remove_prefix(1);
        }
        if (!body.empty() && body.back() == '/' && (body.size() < 2 || body[body.size() - 2] != '\\')) {
            pattern.foldersOnly = true;
            body.remove_suffix(1);
        }
        if (body.empty()) return problem(L("Mẫu không có tên nào: nó sẽ bỏ qua cả thư mục gốc"));
        std::size_t start = 0;
        for (std::size_t i = 0; i <= body.size(); ++i) {
            if (i < body.size() && body[i] == '\\') {
                ++i;
                continue;
            }
            if (i == body.size() || body[i] == '/') {
                // "**/**" says no more than "**", and each one more would multiply the ways to try.
                const std::string_view segment = body.substr(start, i - start);
                if (segment != kAnyDepth || pattern.segments.empty() || pattern.segments.back() != kAnyDepth)
                    pattern.segments.emplace_back(segment);
                start = i + 1;
            }
        }
        for (const auto& segment : pattern.segments)
            if (std::string reason = segmentProblem(segment); !reason.empty()) return problem(std::move(reason));
        if (pattern.segments.size() > 1) pattern.anchored = true;
        // Compared with names under the same key: letter case and composition aside.
        if (pattern.caseless)
            for (auto& segment : pattern.segments) segment = matchKey(segment);
        rules.caseless_ = rules.caseless_ || pattern.caseless;
        for (const auto& segment : pattern.segments) pattern.anyDepth = pattern.anyDepth || segment == kAnyDepth;
        if (pattern.segments.size() == 1 && !hasWildcard(pattern.segments[0])) {
            pattern.literal = true;
            pattern.segments[0] = unescaped(pattern.segments[0]);
        } else if (pattern.segments.size() == 1 && pattern.segments[0].size() > 1 && pattern.segments[0][0] == '*' &&
                   !hasWildcard(std::string_view(pattern.segments[0]).substr(1))) {
            // "*.tmp", the most common kind: an ending compared as it is.
            pattern.suffix = unescaped(std::string_view(pattern.segments[0]).substr(1));
        }
        rules.patterns_.push_back(std::move(pattern));
    }
    return rules;
}

bool LeaveOut::matches(const Pattern& pattern, const Entry& entry, bool isFolder) const {
    if (pattern.foldersOnly && !isFolder) return false;
    // As many names as segments, or no match: counted before any name is compared, and before the
    // shortcuts below, which look at the last name alone.
    if (pattern.anchored && !pattern.anyDepth && entry.names != pattern.segments.size()) return false;
    if (pattern.literal) return (pattern.anchored ? entry.path : entry.name) == pattern.segments[0];
    if (!pattern.suffix.empty()) return entry.name.ends_with(pattern.suffix);
    if (!pattern.anchored) return pattern.anyDepth || globMatch(pattern.segments[0], entry.name);
    return segmentsMatch(pattern.segments, 0, entry.path, 0);
}

LeaveOut::Entry LeaveOut::entry(std::string_view relativePath) {
    Entry e{relativePath, lastName(relativePath), 1};
    for (char c : relativePath) e.names += c == '/';
    return e;
}

LeaveOut::Entry LeaveOut::foldedEntry(std::string_view relativePath, std::string& key) const {
    if (!caseless_) return {};
    appendMatchKey(relativePath, key);
    return entry(key);
}

std::size_t LeaveOut::match(std::string_view relativePath, bool isFolder) const {
    const Entry e = entry(relativePath);
    std::string key;
    const Entry folded = foldedEntry(relativePath, key);
    for (std::size_t i = 0; i < patterns_.size(); ++i)
        if (matches(patterns_[i], patterns_[i].caseless ? folded : e, isFolder)) return i;
    return npos;
}

std::size_t LeaveOut::everything() const {
    for (std::size_t i = 0; i < patterns_.size(); ++i) {
        const auto& segments = patterns_[i].segments;
        std::size_t s = 0;
        while (s < segments.size() && segments[s] == kAnyDepth) ++s;
        if (s == segments.size() || (s + 1 == segments.size() && segments[s] == "*")) return i;
    }
    return npos;
}

bool LeaveOut::mayMatchFolder(std::string_view relativePath) const {
    const Entry e = entry(relativePath);
    std::string key;
    const Entry folded = foldedEntry(relativePath, key);
    for (const auto& pattern : patterns_)
        if (pattern.foldersOnly && matches(pattern, pattern.caseless ? folded : e, true)) return true;
    return false;
}

}  // namespace vek
