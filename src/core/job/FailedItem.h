// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ostream>
#include <string>

namespace vek {

// A source entry a run could not copy, and why. The two stay apart from the walk to the screen: a
// name may hold ": ", and so may a reason, so no joined line could be taken apart again.
struct FailedItem {
    std::string path;    // relative to the source folder, its bytes as the file system gave them
    std::string reason;  // in the language in effect when the run met it

    // "path: reason", the one line the engine tool prints for it.
    std::string text() const { return path + ": " + reason; }

    friend bool operator==(const FailedItem&, const FailedItem&) = default;
    friend std::ostream& operator<<(std::ostream& out, const FailedItem& item) { return out << item.text(); }
};

}  // namespace vek
