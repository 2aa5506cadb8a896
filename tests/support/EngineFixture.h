// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/base/ReservedNames.h"
#include "core/fs/PosixFileSystem.h"
#include "core/lang/Lang.h"
#include "core/run/BackupEngine.h"
#include "support/RestedEngine.h"
#include "support/TempDir.h"

namespace vek::test {

// A source folder "src/Docs" and a destination "dst" in a fresh temporary folder, Vietnamese texts.
class EngineFixture : public ::testing::Test {
protected:
    // The texts go into the shared Lang, so they hold beyond this object. Both folders exist
    // before a test body starts.
    EngineFixture() {
        Lang::shared().install("vi", {});
        std::filesystem::create_directories(source());
        std::filesystem::create_directories(destination());
        job.source = source();
        job.destination = destination();
    }

    std::filesystem::path source() const { return dir / "src" / "Docs"; }
    std::filesystem::path destination() const { return dir / "dst"; }
    // Worked out from the job at each call, so it follows a test that changes the job.
    std::filesystem::path target() const { return job.target(); }

    // Clears the progress first, so that it holds the steps of the latest run only. Pass another
    // file system to run with faults or gates.
    BackupReport run(FileSystem& fs = systemFileSystem()) {
        progress.clear();
        return restedEngine(fs).run(
            job, {}, [this](std::int64_t n, const std::string& path) { progress.emplace_back(n, path); });
    }

    // Every path below `root`, relative, including hidden entries.
    static std::set<std::string> listTree(const std::filesystem::path& root) {
        // A file "a/b" gives both "a" and "a/b"; the root itself is left out. Being a set, the
        // result does not depend on the order of the listing.
        std::set<std::string> out;
        for (auto& e : std::filesystem::recursive_directory_iterator(root))
            out.insert(e.path().lexically_relative(root).string());
        return out;
    }

    // Goes by the last part of each path, for folders as well as files.
    static bool hasTempFile(const std::filesystem::path& root) {
        for (auto& e : std::filesystem::recursive_directory_iterator(root))
            if (reserved::isTempName(e.path().filename().string())) return true;
        return false;
    }

    TempDir dir;
    BackupJob job;
    std::vector<std::pair<std::int64_t, std::string>> progress;
};

}  // namespace vek::test
