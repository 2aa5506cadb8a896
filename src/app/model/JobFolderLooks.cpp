// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/model/JobFolderLooks.h"

#include <system_error>

#include "app/model/PresenceRule.h"

namespace vek {

namespace fs = std::filesystem;

namespace {

// Answers questions about a job's folders from the last look at the disk, while the check methods
// start new looks on other threads. Both sides must build the same key, a question word, a newline
// and the path, so that an answer is found again. The question word also keeps the answer types
// apart: one path asked as "source" and as "real folder" has two entries, which matters because
// DiskLooks casts an entry to the type it is asked for.
std::string key(const char* question, const fs::path& path) { return std::string(question) + '\n' + path.native(); }

}  // namespace

JobFolderLooks::JobFolderLooks(const MountTable& mounts) : mounts_(mounts) {}

namespace {

// A job's own: two jobs on one destination may find it differently (one has its copy there).
std::string driveKey(const BackupJob& job) { return key("drive", job.destination) + '\n' + job.id.toString(); }

}  // namespace

JobFolderLooks::State JobFolderLooks::destination(const BackupJob& job) const {
    const std::string k = driveKey(job);
    // Must come before known(), which gives none for a silent look too and would turn absent into
    // unknown.
    if (looks_.silent(k)) return State::absent;
    const auto answer = looks_.known<DriveCheck>(k);
    if (!answer) return State::unknown;
    switch (*answer) {
        case DriveCheck::present: return State::present;
        case DriveCheck::absent: return State::absent;
        case DriveCheck::emptyDriveFolder:
        case DriveCheck::otherDrive: return State::asks;
    }
    return State::absent;
}

void JobFolderLooks::checkDestination(const BackupJob& job, QObject* context, std::function<void(bool)> done) {
    DiskLooks::Done<DriveCheck> answered;
    if (done)
        answered = [done = std::move(done)](const std::optional<DriveCheck>& answer) {
            // An empty optional equals no value, so a silent look gives false, as do absent,
            // emptyDriveFolder and otherDrive.
            done(answer == DriveCheck::present);
        };
    // The probe captures the table itself, not this object, which may be destroyed while a look
    // still hangs.
    const MountTable& mounts = mounts_;
    looks_.ask<DriveCheck>(
        driveKey(job), [job, &mounts] { return driveByTheEngine(job, mounts); }, context, std::move(answered));
}

JobFolderLooks::Source JobFolderLooks::source(const fs::path& path) const {
    const std::string k = key("source", path);
    if (looks_.silent(k)) return Source::absent;
    return looks_.known<Source>(k).value_or(Source::unknown);
}

void JobFolderLooks::checkSource(const fs::path& path) {
    const MountTable& mounts = mounts_;
    looks_.ask<Source>(key("source", path), [path, &mounts] {
        if (!presentByTheEngine(path, mounts)) return Source::absent;
        std::error_code error;
        // status() follows links, so a link to a folder counts as a folder. A path that is present
        // but fails here is reported as other, not absent.
        const bool folder = fs::is_directory(fs::status(path, error)) && !error;
        return folder ? Source::folder : Source::other;
    });
}

namespace {

// The path's own entry, links not followed: a link planted at the copy's path is not opened.
bool isRealFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(fs::symlink_status(path, error)) && !error;
}

}  // namespace

JobFolderLooks::State JobFolderLooks::realFolder(const fs::path& path) const {
    const std::string k = key("real folder", path);
    if (looks_.silent(k)) return State::absent;
    const auto answer = looks_.known<bool>(k);
    if (!answer) return State::unknown;
    return *answer ? State::present : State::absent;
}

void JobFolderLooks::checkRealFolder(const fs::path& path) {
    looks_.ask<bool>(key("real folder", path), [path] { return isRealFolder(path); });
}

void JobFolderLooks::whenRealFolder(const fs::path& path, QObject* context, std::function<void()> open) {
    looks_.ask<bool>(
        key("real folder", path), [path] { return isRealFolder(path); }, context,
        [open = std::move(open)](const std::optional<bool>& answer) {
            // A silent look, or one that got no thread, arrives as none and opens nothing. The key
            // is shared with checkRealFolder, so this may join a look already in flight, and its
            // answer also updates realFolder.
            if (answer.value_or(false)) open();
        });
}

}  // namespace vek
