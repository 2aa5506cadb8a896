// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/views/CopyLookKeys.h"

namespace vek {

namespace {

// Builds the text keys under which looks at a copy are asked: a fixed word for the question, the
// copy folder and a path, joined by newlines. The overload for an item adds its run to the path
// and leaves the rest to the other.
const char* nameOf(CopyQuestion question) {
    switch (question) {
        case CopyQuestion::list: return "list";
        case CopyQuestion::owner: return "owner";
        case CopyQuestion::runs: return "runs";
        case CopyQuestion::versions: return "versions";
        case CopyQuestion::inPlace: return "in place";
        case CopyQuestion::preview: return "preview";
        case CopyQuestion::compare: return "compare";
    }
    return "";
}

}  // namespace

std::string copyLookKey(CopyQuestion question, const CopyCatalog& catalog, const std::string& path) {
    return std::string(nameOf(question)) + '\n' + catalog.copyFolder().native() + '\n' + path;
}

std::string copyLookKey(CopyQuestion question, const CopyCatalog& catalog, const RestoreItem& item) {
    // Without a run the path still ends in a newline: "a.txt" gives "a.txt\n".
    return copyLookKey(question, catalog, item.relativePath + '\n' + item.run.value_or(std::string()));
}

}  // namespace vek
