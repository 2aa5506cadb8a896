// SPDX-License-Identifier: GPL-3.0-or-later
// A job's "Leave out" list as a user (or a hand edit of the job list) may write it, against any paths:
// the lines before the first NUL byte are the patterns, the lines after it the paths. A pattern that
// leaves out a file leaves out a folder of that name too, and the folder-only check agrees.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/leaveout/LeaveOut.h"

namespace {

std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n') {
            out.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::vector<std::string> written = lines(input.substr(0, split));
    // What the editor asks of each line reads no further than the line, and keeps its start.
    for (const std::string& line : written)
        if (!std::string_view(line).starts_with(vek::LeaveOut::patternText(line)) ||
            (vek::LeaveOut::blanksMatter(line) && vek::LeaveOut::patternText(line).empty()))
            std::abort();
    auto rules = vek::LeaveOut::parse(written, "/home/me");
    if (!rules || split == std::string_view::npos) return 0;
    if (const std::size_t all = rules->everything(); all != vek::LeaveOut::npos && all >= rules->size()) std::abort();
    for (const std::string& path : lines(input.substr(split + 1))) {
        // Paths as a walk gives them: names between single slashes, none empty.
        if (path.empty() || path.front() == '/' || path.back() == '/' || path.find("//") != std::string::npos) continue;
        const std::size_t asFile = rules->match(path, false);
        const std::size_t asFolder = rules->match(path, true);
        if (asFile != vek::LeaveOut::npos && asFolder == vek::LeaveOut::npos) std::abort();
        if (asFolder != asFile && !rules->mayMatchFolder(path)) std::abort();
    }
    return 0;
}
