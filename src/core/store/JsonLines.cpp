// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/store/JsonLines.h"

#include <algorithm>

namespace vek {

std::size_t ElementLines::lineOf(const std::string& key) const {
    auto it = keys.find(key);
    return it == keys.end() ? line : it->second;
}

std::size_t lineAt(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<long>(offset), '\n'));
}

std::vector<ElementLines> arrayElementLines(std::string_view text) {
    std::vector<ElementLines> elements;
    std::string open;  // the brackets around the current position, outermost first
    std::size_t line = 1;
    bool keyNext = false;      // in an element that is an object, the next string is a member's key
    bool elementNext = false;  // in the top array, the next value is an element
    bool topSeen = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') continue;
        if (open.empty()) {
            // Only what stands at the top counts; anything but an array there has no elements.
            if (topSeen || c != '[') return {};
            topSeen = true;
            open.push_back('[');
            elementNext = true;
            continue;
        }
        if (open.size() == 1 && elementNext && c != ']') {
            elements.push_back({line, {}});
            elementNext = false;
        }
        if (c == '"') {
            const std::size_t start = i + 1;
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            if (keyNext && open.size() == 2)
                elements.back().keys.emplace(std::string(text.substr(start, i - start)), line);
            keyNext = false;
        } else if (c == '{' || c == '[') {
            open.push_back(c);
            keyNext = c == '{' && open.size() == 2;
        } else if (c == '}' || c == ']') {
            open.pop_back();
        } else if (c == ',') {
            keyNext = open.size() == 2 && open.back() == '{';
            elementNext = open.size() == 1;
        }
    }
    return elements;
}

}  // namespace vek
