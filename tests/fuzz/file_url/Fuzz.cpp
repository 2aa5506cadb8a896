// SPDX-License-Identifier: GPL-3.0-or-later
// The file-URL codec: decoding any text, and encoding any path and decoding it back.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/store/FileUrl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // Whatever a URL decodes to is written back as a URL that decodes to the same path.
    if (auto path = vek::pathFromFileUrl(bytes)) {
        if (path->empty() || path->native().front() != '/') std::abort();
        if (vek::pathFromFileUrl(vek::fileUrlFromPath(*path)) != *path) std::abort();
    }

    // Any absolute path without a NUL byte comes back as it was, less trailing separators.
    if (bytes.find('\0') == std::string_view::npos) {
        std::string path = "/" + std::string(bytes);
        const std::string url = vek::fileUrlFromPath(path);
        for (unsigned char c : url)
            if (c >= 0x80 || c <= 0x20) std::abort();  // nothing outside printable ASCII unescaped
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        if (vek::pathFromFileUrl(url) != std::filesystem::path(path)) std::abort();
    }
    return 0;
}
