// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/store/FileUrl.h"

#include "core/base/Hex.h"
#include "core/base/PercentEncoding.h"

namespace vek {

namespace {

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::string fileUrlFromPath(const std::filesystem::path& path, bool isFolder) {
    // A path's separators, and the sub-delimiters, ":" and "@" that a path segment may hold as they
    // are.
    std::string out = "file://" + percentEncoded(path.native(), "/!$&'()*+,;=:@");
    if (isFolder && (out.empty() || out.back() != '/')) out += '/';
    return out;
}

std::optional<std::filesystem::path> pathFromFileUrl(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    if (asciiLower(url.substr(0, colon)) != "file") return std::nullopt;
    std::string_view rest = url.substr(colon + 1);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        std::string_view host = rest.substr(0, slash);
        if (!host.empty() && asciiLower(host) != "localhost") return std::nullopt;
        if (slash == std::string_view::npos) return std::nullopt;
        rest = rest.substr(slash);
    }
    if (!rest.starts_with("/")) return std::nullopt;
    // A query or fragment has no place in a folder's address.
    if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;

    std::string path;
    path.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            // A path ends at its first NUL byte in every system call: "/a\0b" would name "/a".
            if (rest[i] == '\0') return std::nullopt;
            path += rest[i];
            continue;
        }
        if (i + 2 >= rest.size()) return std::nullopt;
        int hi = hexDigitValue(rest[i + 1]), lo = hexDigitValue(rest[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        char c = static_cast<char>(hi * 16 + lo);
        if (c == '\0') return std::nullopt;
        path += c;
        i += 2;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return std::filesystem::path(path);
}

}  // namespace vek
