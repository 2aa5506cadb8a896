// SPDX-License-Identifier: GPL-3.0-or-later
#define FUSE_USE_VERSION 31
#include "support/DriveTools.h"

#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

// Finds and runs system tools, looks through /proc for file systems and processes, and mounts FUSE
// file systems. runTool resolves a bare name through findProgram, lets the child write into a file
// in the scratch folder and reads that file once the child has ended. The functions share no state
// in memory.
extern char** environ;

namespace vek::test {

std::string findProgram(const std::string& name) {
    std::string dirs;
    if (const char* path = std::getenv("PATH")) dirs = path;
    // The system folders come after PATH, so a program on PATH wins. With PATH unset the list
    // starts with an empty entry, which the loop skips.
    dirs += ":/usr/local/sbin:/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream list(dirs);
    std::string dir;
    while (std::getline(list, dir, ':')) {
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

bool kernelHas(const std::string& fileSystem) {
    std::ifstream in("/proc/filesystems");
    std::string line;
    while (std::getline(in, line)) {
        auto tab = line.rfind('\t');
        // The name follows the last tab: "nodev\ttmpfs" gives "tmpfs".
        if ((tab == std::string::npos ? line : line.substr(tab + 1)) == fileSystem) return true;
    }
    return false;
}

// Trailing newlines and spaces go first, or "busy\nfailed\n" would give an empty text instead of
// "failed".
std::string lastLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (auto nl = text.rfind('\n'); nl != std::string::npos) text = text.substr(nl + 1);
    return text;
}

int runTool(const std::vector<std::string>& argv, const std::filesystem::path& scratch, std::string* output) {
    const std::string log = (scratch / "tool-output").string();
    std::string program = argv.at(0).find('/') == std::string::npos ? findProgram(argv[0]) : argv[0];
    if (program.empty()) {
        if (output) *output = argv[0] + ": not found";
        return 127;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The actions run in the order added, so stdout already points at the log when stderr is made
    // a copy of it.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> args{program.data()};
    for (std::size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<char*>(argv[i].c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // Stays -1 when the spawn or the wait fails, which is answered as 127 below.
    int status = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    if (output) {
        std::ifstream in(log);
        std::ostringstream text;
        text << in.rdbuf();
        *output = text.str();
    }
    if (status == -1) return 127;
    // A tool ended by a signal has no exit status and is answered as 128.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

pid_t processWithArgument(const std::string& argument) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    pid_t found = 0;
    while (dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        // Entries that are not numbers, such as "self", give 0 and are skipped.
        if (pid <= 0 || pid == ::getpid()) continue;
        std::ifstream in("/proc/" + std::string(entry->d_name) + "/cmdline", std::ios::binary);
        std::string arg;
        // Arguments in cmdline end with a NUL byte, so a match takes a whole argument, not a part
        // of one.
        while (std::getline(in, arg, '\0'))
            if (arg == argument) found = pid;
        if (found) break;
    }
    ::closedir(proc);
    return found;
}

struct fuse* mountFuse(const fuse_operations& operations, const char* program, const std::filesystem::path& mountPoint,
                       void* data, std::string& why) {
    std::string name = program;
    char* argv[] = {name.data(), nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, argv);
    struct fuse* made = fuse_new(&args, &operations, sizeof operations, data);
    fuse_opt_free_args(&args);
    if (!made) {
        why = "libfuse could not set up a file system";
        return nullptr;
    }
    if (fuse_mount(made, mountPoint.c_str()) != 0) {
        // The caller owns the handle only on success, so it is destroyed here.
        fuse_destroy(made);
        why = "the FUSE file system could not be mounted";
        return nullptr;
    }
    return made;
}

}  // namespace vek::test
