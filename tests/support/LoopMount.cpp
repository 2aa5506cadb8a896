// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/LoopMount.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

extern char** environ;

namespace vek::test {

namespace {

bool kernelHas(const std::string& fileSystem) {
    std::ifstream in("/proc/filesystems");
    std::string line;
    while (std::getline(in, line)) {
        auto tab = line.rfind('\t');
        if ((tab == std::string::npos ? line : line.substr(tab + 1)) == fileSystem) return true;
    }
    return false;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // Long tool chatter helps nobody in a skip message: its last line says what went wrong.
    if (auto nl = text.rfind('\n'); nl != std::string::npos) text = text.substr(nl + 1);
    return text;
}

}  // namespace

std::string findProgram(const std::string& name) {
    std::string dirs;
    if (const char* path = std::getenv("PATH")) dirs = path;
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

const char* LoopMount::name(DriveKind kind) {
    switch (kind) {
        case DriveKind::ext4: return "ext4";
        case DriveKind::tmpfs: return "tmpfs";
        case DriveKind::exfat: return "exFAT";
        case DriveKind::fat: return "FAT";
        case DriveKind::ntfs: return "NTFS";
    }
    return "?";
}

LoopMount::LoopMount(DriveKind kind, std::uint64_t sizeBytes) : kind_(kind) {
    image_ = dir_ / "drive.img";
    mountPoint_ = dir_ / "mnt";
    std::filesystem::create_directory(mountPoint_);
    if (prepare(sizeBytes)) mounted_ = mount();
}

LoopMount::~LoopMount() {
    if (!mounted_) return;
    // Something still open on the drive (a failed test's descriptor) must not keep it mounted.
    if (runTool({"umount", mountPoint_.string()}) != 0) runTool({"umount", "-l", mountPoint_.string()});
}

void LoopMount::detach() {
    if (!mounted_) return;
    runTool({"umount", "-l", mountPoint_.string()});
    mounted_ = false;
}

pid_t LoopMount::driverProcess() const {
    // The mount point is this drive's own: no other process names it on its command line.
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    pid_t found = 0;
    while (dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid <= 0 || pid == ::getpid()) continue;
        std::ifstream in("/proc/" + std::string(entry->d_name) + "/cmdline", std::ios::binary);
        std::string arg;
        while (std::getline(in, arg, '\0'))
            if (arg == mountPoint_.string()) found = pid;
        if (found) break;
    }
    ::closedir(proc);
    return found;
}

bool LoopMount::detachAndStopDriver() {
    if (!mounted_) return false;
    const pid_t driver = driverProcess();
    detach();
    if (driver <= 0) return false;
    ::kill(driver, SIGKILL);
    return true;
}

bool LoopMount::skip(const std::string& why) {
    skipReason_ = "skipped, because " + why;
    return false;
}

bool LoopMount::prepare(std::uint64_t sizeBytes) {
    const std::string kind = name(kind_);
    if (::geteuid() != 0) return skip("mounting a " + kind + " drive image needs root");
    const bool fuse = kind_ == DriveKind::exfat || kind_ == DriveKind::ntfs ||
                      (kind_ == DriveKind::fat && !findProgram("fusefat").empty());
    if (fuse && (::access("/dev/fuse", R_OK | W_OK) != 0 || !kernelHas("fuse")))
        return skip("the kernel offers no FUSE here (/dev/fuse), needed for " + kind);
    if (kind_ == DriveKind::tmpfs) return true;

    struct Format {
        DriveKind kind;
        const char* program;
        const char* package;
        std::vector<std::string> options;
    };
    static const Format formats[] = {
        {DriveKind::ext4, "mkfs.ext4", "e2fsprogs", {"-q", "-F"}},
        {DriveKind::exfat, "mkfs.exfat", "exfatprogs", {}},
        {DriveKind::fat, "mkfs.vfat", "dosfstools", {"-F", "32"}},
        {DriveKind::ntfs, "mkfs.ntfs", "ntfs-3g", {"-q", "-Q", "-F"}},
    };
    for (const auto& f : formats) {
        if (f.kind != kind_) continue;
        std::string program = findProgram(f.program);
        if (program.empty()) return skip(std::string(f.program) + " (package " + f.package + ") is missing");
        {
            std::error_code ec;
            std::ofstream(image_).close();
            std::filesystem::resize_file(image_, sizeBytes, ec);
            if (ec) return skip("no image file of " + std::to_string(sizeBytes) + " bytes: " + ec.message());
        }
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), f.options.begin(), f.options.end());
        argv.push_back(image_.string());
        std::string output;
        if (runTool(argv, &output) != 0) return skip(std::string(f.program) + " failed: " + trimmed(output));
    }
    return true;
}

bool LoopMount::mount() {
    const std::string where = mountPoint_.string();
    const std::string image = image_.string();
    std::string output;
    auto needs = [&](const char* program, const char* package) {
        return skip(std::string(program) + " (package " + package + ") is missing");
    };
    auto failed = [&](const std::string& what) { return skip(what + " failed: " + trimmed(output)); };
    switch (kind_) {
        case DriveKind::tmpfs:
            if (runTool({"mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", where}, &output) != 0)
                return failed("mounting tmpfs");
            return true;
        case DriveKind::ext4:
            if (!kernelHas("ext4")) return skip("the kernel has no ext4 driver here");
            if (runTool({"mount", "-t", "ext4", "-o", "loop", image, where}, &output) != 0)
                return failed("mounting the ext4 image");
            return true;
        case DriveKind::exfat: {
            std::string driver = findProgram("mount.exfat-fuse");
            if (driver.empty()) return needs("mount.exfat-fuse", "exfat-fuse");
            // exfat-fuse wants a block device: a loop device that frees itself once the driver lets go.
            std::string device;
            if (runTool({"losetup", "--find", "--show", image}, &device) != 0)
                return skip("no loop device for the exFAT image: " + trimmed(device));
            device = trimmed(device);
            const bool ok = runTool({driver, device, where}, &output) == 0;
            runTool({"losetup", "-d", device});
            return ok || failed("mounting the exFAT image with exfat-fuse");
        }
        case DriveKind::fat: {
            if (std::string driver = findProgram("fusefat"); !driver.empty()) {
                // Read-only unless asked otherwise.
                if (runTool({driver, "-o", "rw+", image, where}, &output) != 0)
                    return failed("mounting the FAT image with fusefat");
                return true;
            }
            if (runTool({"mount", "-t", "vfat", "-o", "loop", image, where}, &output) != 0)
                return skip("fusefat (package fusefat) is missing and the kernel's vfat failed: " + trimmed(output));
            return true;
        }
        case DriveKind::ntfs: {
            std::string driver = findProgram("ntfs-3g");
            if (driver.empty()) return needs("ntfs-3g", "ntfs-3g");
            if (runTool({driver, "-o", "windows_names", image, where}, &output) != 0)
                return failed("mounting the NTFS image with ntfs-3g");
            return true;
        }
    }
    return false;
}

int LoopMount::runTool(const std::vector<std::string>& argv, std::string* output) {
    const std::string log = (dir_ / "tool-output").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::string program = argv.at(0).find('/') == std::string::npos ? findProgram(argv[0]) : argv[0];
    if (program.empty()) {
        if (output) *output = argv[0] + ": not found";
        return 127;
    }
    std::vector<char*> args{program.data()};
    for (std::size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<char*>(argv[i].c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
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
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace vek::test
