// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/model/FolderChecks.h"

#include <system_error>

#include "core/engine/DestinationPresent.h"

namespace vek {

namespace fs = std::filesystem;

namespace {

// Turns questions about a path into checks, and their QVariant answers into enums or callbacks.
// The check methods start a look, while destination() and source() only read the last answer, so
// they stay unknown until a check under the same key has answered or gone silent. Each key joins
// question and path, as in "source\n/data", so one path can hold several answers side by side.
std::string key(const char* question, const fs::path& path) { return std::string(question) + '\n' + path.native(); }

}  // namespace

FolderChecks::FolderChecks(const MountTable& mounts) : mounts_(mounts) {}

FolderChecks::State FolderChecks::destination(const fs::path& path) const {
    const std::string k = key("destination", path);
    // Tested before the answer, so a drive that hangs reads as absent, not unknown.
    if (checks_.silent(k)) return State::absent;
    const auto answer = checks_.known(k);
    if (!answer) return State::unknown;
    return answer->toBool() ? State::present : State::absent;
}

void FolderChecks::checkDestination(const fs::path& path, QObject* context, std::function<void(bool)> done) {
    PathChecks::Done answered;
    if (done)
        answered = [done = std::move(done)](const std::optional<QVariant>& answer) {
            // No answer and a negative one both become false.
            done(answer && answer->toBool());
        };
    // The probe refers to the table itself, not to `this`, so it may outlive this object but not
    // the table.
    const MountTable& mounts = mounts_;
    checks_.ask(
        key("destination", path),
        [path, &mounts] { return QVariant(destinationPresent(systemFileSystem(), path, mounts)); }, context,
        std::move(answered));
}

FolderChecks::Source FolderChecks::source(const fs::path& path) const {
    const std::string k = key("source", path);
    if (checks_.silent(k)) return Source::absent;
    const auto answer = checks_.known(k);
    if (!answer) return Source::unknown;
    return static_cast<Source>(answer->toInt());
}

void FolderChecks::checkSource(const fs::path& path) {
    checks_.ask(key("source", path), [path] {
        std::error_code error;
        // Links are not followed here, so a dangling link counts as there; the status() call below
        // follows it, finds no folder and gives other.
        if (!fs::exists(fs::symlink_status(path, error)) || error) return QVariant(static_cast<int>(Source::absent));
        const bool folder = fs::is_directory(fs::status(path, error)) && !error;
        return QVariant(static_cast<int>(folder ? Source::folder : Source::other));
    });
}

void FolderChecks::whenRealFolder(const fs::path& path, QObject* context, std::function<void()> open) {
    checks_.ask(
        key("real folder", path),
        [path] {
            // The path's own entry, links not followed: a link planted at the copy's path is not opened.
            std::error_code error;
            return QVariant(fs::is_directory(fs::symlink_status(path, error)) && !error);
        },
        context,
        [open = std::move(open)](const std::optional<QVariant>& answer) {
            if (answer && answer->toBool()) open();
        });
}

}  // namespace vek
