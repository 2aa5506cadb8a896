// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace vek::test {

// A network share as a desktop reaches one: a Samba server of the test's own on 127.0.0.1 (its own
// smb.conf, password database, lock, state and pid folders, on a free port, so that nothing of the
// machine's own Samba is used or touched), serving a folder of its own, mounted with mount.cifs as
// the running user. Stopped and unmounted (lazily if still busy) when the object goes. Needs root,
// smbd and smbpasswd (package samba), mount.cifs (cifs-utils) and the kernel's cifs driver; when
// something is missing nothing is mounted and `skipReason` says why, for GTEST_SKIP.
class SambaShare {
public:
    struct Options {
        // Where the share is mounted; empty for a fresh folder of the share's own. An existing folder,
        // made by the caller, is left in place when the share goes.
        std::filesystem::path mountPoint;
        // What every file and folder seen through the mount shows as its mode, whatever was asked
        // when it was made (mount.cifs's file_mode and dir_mode): a share has no modes of its own.
        mode_t fileMode = 0777;
        mode_t dirMode = 0777;
    };

    SambaShare() : SambaShare(Options{}) {}
    explicit SambaShare(Options options);
    ~SambaShare();
    SambaShare(const SambaShare&) = delete;
    SambaShare& operator=(const SambaShare&) = delete;

    bool mounted() const { return mounted_; }
    // "skipped, because ..." when the share could not be mounted; empty when it is.
    const std::string& skipReason() const { return skipReason_; }
    // The mount point, as the user sees the share.
    const std::filesystem::path& path() const { return options_.mountPoint; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path() / rel; }
    // The shared folder on the server's side, as smbd stores what the mount writes.
    const std::filesystem::path& served() const { return served_; }
    int port() const { return port_; }

private:
    bool start();
    bool mount();
    void stop();
    bool skip(const std::string& why);
    int runTool(const std::vector<std::string>& argv, std::string* output = nullptr);

    TempDir dir_;  // first member: removed only after the share is unmounted and the server gone
    Options options_;
    std::filesystem::path served_;
    std::filesystem::path config_;
    int port_ = 0;
    pid_t server_ = 0;
    bool mounted_ = false;
    std::string skipReason_;
};

}  // namespace vek::test
