// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/SambaShare.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "support/DriveTools.h"
#include "support/Shell.h"

namespace vek::test {

namespace {

// The test's own password, in the server's own database: nothing the machine knows.
constexpr const char* kPassword = "vek-test-share";

// A port nothing listens on now: the kernel's pick for a socket bound to port 0.
int freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // 0 stands for failure throughout, as it is never a port the kernel hands out; start() turns
    // it into a skip.
    if (s < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // bind() leaves the 0 in address as it was, so getsockname() has to read back the port that
    // was really given.
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(s);
    return port;
}

// Tries one connection and closes it at once. On loopback a port without a listener refuses
// immediately, so start() can call this in a loop.
bool accepts(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return ok;
}

// Signal 0 delivers nothing and only checks that the process exists. An error other than ESRCH,
// such as EPERM, still means it is there. The pid > 0 test matters because kill(0, 0) would ask
// about the caller's own process group and succeed.
bool alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH); }

// The same name goes into smb.conf, the password database and the mount options; the three must
// agree or the login fails.
std::string userName() {
    const passwd* user = ::getpwuid(::geteuid());
    return user ? user->pw_name : "root";
}

// The mask leaves at most four octal digits, so the longest text is "07777", six bytes with its
// end mark. A mode of 0755 gives "0755".
std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "0%o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

SambaShare::SambaShare(Options options) : options_(std::move(options)) {
    served_ = dir_ / "served";
    std::filesystem::create_directory(served_);
    // Settled before any check can skip, so path() is never empty.
    if (options_.mountPoint.empty()) {
        options_.mountPoint = dir_ / "mnt";
        std::filesystem::create_directory(options_.mountPoint);
    }
    if (::geteuid() != 0) {
        skip("running a Samba server and mounting its share needs root");
        return;
    }
    for (const char* tool : {"smbd", "smbpasswd"})
        if (findProgram(tool).empty()) {
            skip(std::string(tool) + " (package samba) is missing");
            return;
        }
    if (findProgram("mount.cifs").empty()) {
        skip("mount.cifs (package cifs-utils) is missing");
        return;
    }
    // When smbd runs but the mount fails, the server stays up until the destructor calls stop().
    if (start()) mounted_ = mount();
}

// The share is unmounted while the server still runs; the other way round, the kernel's cifs
// client could wait for a server that no longer answers.
SambaShare::~SambaShare() {
    if (mounted_ && runTool({"umount", options_.mountPoint.string()}) != 0)
        runTool({"umount", "-l", options_.mountPoint.string()});
    stop();
}

bool SambaShare::skip(const std::string& why) {
    skipReason_ = "skipped, because " + why;
    return false;
}

int SambaShare::runTool(const std::vector<std::string>& argv, std::string* output) {
    return test::runTool(argv, dir_.path(), output);
}

// The order matters: the folders and the port must be known before smb.conf is written, and the
// user must be in the password database before smbd is asked to log it in.
bool SambaShare::start() {
    const std::filesystem::path samba = dir_ / "samba";
    for (const char* folder : {"private", "lock", "state", "cache", "pid", "ncalrpc", "binddns", "log"})
        std::filesystem::create_directories(samba / folder);
    const std::string user = userName();
    port_ = freePort();
    if (port_ == 0) return skip("no free port on 127.0.0.1 for the Samba server");
    config_ = samba / "smb.conf";
    {
        // The block closes the stream, so the whole file is on disk before smbpasswd and smbd read
        // it.
        const std::string s = samba.string();
        std::ofstream conf(config_);
        conf << "[global]\n"
             << "server role = standalone server\n"
             << "interfaces = 127.0.0.1\n"
             << "bind interfaces only = yes\n"
             << "smb ports = " << port_ << "\n"
             << "disable netbios = yes\n"
             << "private dir = " << s << "/private\n"
             << "lock directory = " << s << "/lock\n"
             << "state directory = " << s << "/state\n"
             << "cache directory = " << s << "/cache\n"
             << "pid directory = " << s << "/pid\n"
             << "ncalrpc dir = " << s << "/ncalrpc\n"
             << "binddns dir = " << s << "/binddns\n"
             << "log file = " << s << "/log/smbd.log\n"
             << "passdb backend = tdbsam:" << s << "/private/passdb.tdb\n"
             << "usershare path =\n"
             << "load printers = no\n"
             << "printing = bsd\n"
             << "printcap name = /dev/null\n"
             << "disable spoolss = yes\n"
             << "[share]\n"
             << "path = " << served_.string() << "\n"
             << "read only = no\n"
             << "valid users = " << user << "\n";
    }
    // The password twice, as smbpasswd asks for it, from a file of the test's own.
    const std::filesystem::path answers = samba / "password";
    // The temporary stream is closed at the end of this statement, before the shell opens the file
    // for reading.
    std::ofstream(answers) << kPassword << "\n" << kPassword << "\n";
    // shell() answers only standard output, not the exit status. The command's own output is
    // therefore thrown away and echo prints the status, so success reads exactly "0\n".
    const std::string added = shell("smbpasswd -c '" + config_.string() + "' -s -a '" + user + "' < '" +
                                    answers.string() + "' >/dev/null 2>&1; echo $?");
    if (added != "0\n") return skip("smbpasswd could not add " + user + " to the share's own password database");

    std::string output;
    // With --daemon the started process returns once the server has gone to the background, so a
    // status of 0 does not yet mean that it accepts connections.
    if (runTool({"smbd", "--daemon", "--configfile=" + config_.string()}, &output) != 0)
        return skip("smbd failed to start: " + lastLine(output));
    // Ready once it answers on its port; the pid file names the server to stop, and only it.
    for (int i = 0; i < 200 && (server_ == 0 || !accepts(port_)); ++i) {
        // A pid file that is missing or still empty leaves server_ at 0, and the next round reads
        // it again.
        if (server_ == 0) {
            std::ifstream pidFile(samba / "pid" / "smbd.pid");
            pidFile >> server_;
        }
        // 200 rounds of 50 ms bound the wait at about ten seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The loop also ends when its rounds run out, so both conditions are asked again.
    if (server_ == 0 || !accepts(port_)) return skip("smbd never answered on 127.0.0.1:" + std::to_string(port_));
    return true;
}

bool SambaShare::mount() {
    // uid and gid make the files seen through the mount belong to the running user. The default
    // modes add ",file_mode=0777,dir_mode=0777".
    const std::string options = "port=" + std::to_string(port_) + ",username=" + userName() + ",password=" + kPassword +
                                ",uid=" + std::to_string(::geteuid()) + ",gid=" + std::to_string(::getegid()) +
                                ",file_mode=" + octal(options_.fileMode) + ",dir_mode=" + octal(options_.dirMode);
    std::string output;
    if (runTool({"mount.cifs", "//127.0.0.1/share", options_.mountPoint.string(), "-o", options}, &output) == 0)
        return true;
    // A kernel without the cifs driver (nor a module to load) is the usual cause, and mount.cifs's
    // last line only points at its manual.
    if (output.find("not supported by the system") != std::string::npos)
        return skip("the kernel has no cifs driver here (mount.cifs: cifs filesystem not supported by the system)");
    return skip("mount.cifs failed: " + lastLine(output));
}

// Asks with SIGTERM first, waits up to about five seconds (100 times 50 ms), then kills. It polls
// because the daemon is no child of this process that waitpid() could collect. Setting server_ to
// 0 makes a second call harmless.
void SambaShare::stop() {
    if (server_ <= 0) return;
    ::kill(server_, SIGTERM);
    for (int i = 0; i < 100 && alive(server_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (alive(server_)) ::kill(server_, SIGKILL);
    server_ = 0;
}

}  // namespace vek::test
