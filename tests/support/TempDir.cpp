// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/TempDir.h"

#include "support/Shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vek::test {

// Ties a scratch folder to an object's lifetime: the constructor makes it under the given parent,
// or else under TMPDIR or /tmp, and the destructor deletes the whole tree. The free functions work
// on any path, and failures to write or to set a time throw.
TempDir::TempDir(const std::filesystem::path& parent) {
    std::filesystem::path base = parent;
    if (base.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        base = tmp && *tmp ? tmp : "/tmp";
    }
    std::string pattern = (base / "vektest-XXXXXX").string();
    // mkdtemp fills in the X's in place, so `pattern` holds the real folder name only after this
    // call.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // Tests take permissions away and build trees far deeper than PATH_MAX; the system's tools walk
    // them by descriptor, where a walk by full paths would take quadratic time.
    shell("chmod -R u+rwx '" + path_.string() + "' 2>/dev/null; rm -rf '" + path_.string() + "'");
}

void writeFile(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A failed open also leaves the stream failed, so this one check covers both steps.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void setMtime(const std::filesystem::path& path, long long seconds, long nanoseconds) {
    // UTIME_OMIT keeps the access time; a symlink is itself dated, not its target.
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("utimensat failed");
}

}  // namespace vek::test
