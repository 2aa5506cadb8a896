// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <functional>

#include "app/model/PathChecks.h"
#include "core/engine/MountTable.h"

class QObject;

namespace vek {

// The questions the window and the controller ask about a job's folders, each answered through
// PathChecks, off the owner's thread: whether a destination is present, what is at a source, and
// whether a copy folder is a real folder to open.
class FolderChecks {
public:
    enum class State { unknown, present, absent };
    enum class Source { unknown, absent, folder, other };

    // `mounts` must live as long as any look (the system's table lives for the whole process).
    explicit FolderChecks(const MountTable& mounts);

    PathChecks& checks() { return checks_; }
    const PathChecks& checks() const { return checks_; }

    // The destination by the one rule of presence (destinationPresent: links followed, and a path
    // under a static mount point whose drive is away is absent), as last answered. Absent while its
    // look is silent; unknown before the first answer.
    State destination(const std::filesystem::path& path) const;
    // Looks again; `done` gets the fresh answer, false when the look is silent.
    void checkDestination(const std::filesystem::path& path, QObject* context = nullptr,
                          std::function<void(bool present)> done = {});

    // What is at a source path (a link counts as there), as last answered; absent while silent.
    Source source(const std::filesystem::path& path) const;
    void checkSource(const std::filesystem::path& path);

    // Calls `open` when the path is a real folder: not a file, not a link, answering in time.
    void whenRealFolder(const std::filesystem::path& path, QObject* context, std::function<void()> open);

private:
    PathChecks checks_;
    const MountTable& mounts_;
};

}  // namespace vek
