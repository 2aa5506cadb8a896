// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/leaveout/LeaveOutSuggestions.h"

namespace vek {

namespace {

// A name taken as it is in a pattern: its wildcard and escape characters escaped.
std::string escaped(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == '\\' || c == '*' || c == '?' || c == '[' || c == ']') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

std::vector<std::string> suggestedLeaveOut(const std::filesystem::path& source, const std::filesystem::path& home) {
    const std::filesystem::path relative = home.lexically_relative(source);
    if (home.empty() || source.empty() || relative.empty() || *relative.begin() == "..") return {};
    std::string prefix = "/";
    for (const auto& part : relative)
        if (part != ".") prefix += escaped(part.string()) + "/";
    std::vector<std::string> patterns;
    for (const char* inside : {".cache/", ".local/share/Trash/", ".thumbnails/", ".var/app/*/cache/"})
        patterns.push_back(prefix + inside);
    return patterns;
}

}  // namespace vek
