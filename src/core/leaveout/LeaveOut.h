// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/Expected.h"

namespace vek {

// Why a line of a job's "Leave out" list cannot be used: its number (from 1) and the reason, in the
// language in effect.
struct PatternProblem {
    std::size_t line = 0;
    std::string reason;

    friend bool operator==(const PatternProblem&, const PatternProblem&) = default;
};

// What a job leaves out of its copy, in the pattern syntax people know from ignore files: one pattern
// a line; `*`, `?` and `[...]` within a name; `**` alone between slashes for any depth; a trailing
// `/` for folders only; a `/` at the start or inside anchors the pattern to the top of the source,
// otherwise it matches a name anywhere; `#` starts a comment, `\` takes the next character as it is
// (a special one: `\` before a letter or a slash is refused, it is a path of another system).
// There is no negation and no rule order: an entry is left out when any pattern matches it. Names
// are compared byte for byte, letter case as written, unless the line starts with "(?i)": then
// letter case and the composition of accents do not count ("(?i)*.jpg" takes "IMG_1.JPG").
class LeaveOut {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    LeaveOut() = default;
    // The lines as the user wrote them; blank lines and comments are allowed. The first line that
    // cannot be understood is the problem, and so is one that could never match inside the source:
    // a path of another system, the home folder's "~", or the source's own absolute path
    // (`source`, when given).
    static Expected<LeaveOut, PatternProblem> parse(const std::vector<std::string>& lines,
                                                    std::string_view source = {});
    // What of a line is its pattern: the line end and the spaces at the end dropped, unless a
    // backslash keeps the last one; blanks at the start and tabs belong to it. Empty for a blank
    // line. The editor compares lines by this too, so that what it shows as present is what a run
    // reads.
    static std::string_view patternText(std::string_view line);
    // Whether blanks a reader could take for layout are part of the line's pattern: a blank at its
    // start, a tab at its end, a space kept by a backslash.
    static bool blanksMatter(std::string_view line);

    // No pattern at all (comments and blank lines aside).
    bool empty() const { return patterns_.empty(); }
    std::size_t size() const { return patterns_.size(); }
    // The pattern as written on its line, and that line's number (from 1).
    const std::string& text(std::size_t pattern) const { return patterns_[pattern].text; }
    std::size_t line(std::size_t pattern) const { return patterns_[pattern].line; }

    // The first pattern that leaves out the entry at `relativePath` (below the source, "/" between
    // names, no leading "/"), or npos. Only entries whose folders were not left out are asked about:
    // what lies in a left-out folder is left out with it.
    std::size_t match(std::string_view relativePath, bool isFolder) const;
    // Whether some pattern could match the entry if it were a folder, whatever it is: tells when its
    // kind must be read before it can be decided.
    bool mayMatchFolder(std::string_view relativePath) const;
    // The first pattern that leaves out every entry of the top folder, whatever its names ("*",
    // "/**", "**/*"), or every folder there ("*/"), or npos. Such a list backs up nothing, or only
    // the loose files at the top.
    std::size_t everything() const;
    bool foldersOnly(std::size_t pattern) const { return patterns_[pattern].foldersOnly; }

    // Regular files larger than this many bytes are left out as well, wherever they are (0: none
    // is). Decided once their size is read, so such a file costs what a kept one does to look at.
    void leaveOutLargerThan(std::int64_t bytes) { largerThan_ = bytes > 0 ? bytes : 0; }
    std::int64_t largerThan() const { return largerThan_; }
    bool tooLarge(std::int64_t size) const { return largerThan_ > 0 && size > largerThan_; }

private:
    struct Pattern {
        std::string text;
        std::size_t line = 0;
        std::vector<std::string> segments;  // "**" stands for any number of folders
        bool anchored = false;
        bool foldersOnly = false;
        bool literal = false;   // one segment and no wildcard: compared as it is
        bool anyDepth = false;  // holds "**": matches paths of any number of names
        bool caseless = false;  // written after "(?i)": segments and names compared by their match keys
        std::string suffix;     // for "*" and a plain ending: the ending
    };
    // An entry's path taken apart once for every pattern.
    struct Entry {
        std::string_view path;
        std::string_view name;
        std::size_t names = 0;
    };
    static Entry entry(std::string_view relativePath);
    // The entry under the match key the letter-case-blind patterns compare, its path kept in `key`:
    // made only for a list that has such a pattern (an empty entry otherwise).
    Entry foldedEntry(std::string_view relativePath, std::string& key) const;
    bool matches(const Pattern& pattern, const Entry& entry, bool isFolder) const;
    std::vector<Pattern> patterns_;
    bool caseless_ = false;  // some pattern is
    std::int64_t largerThan_ = 0;
};

// A folder that holds a file named so, starting with the signature, says it holds only a cache: its
// contents are left out of every copy, the tag itself excepted (so the copy shows why it is empty).
inline constexpr std::string_view cacheTagName = "CACHEDIR.TAG";
inline constexpr std::string_view cacheTagSignature = "Signature: 8a477f597d28d172789f06886806bc55";

}  // namespace vek
