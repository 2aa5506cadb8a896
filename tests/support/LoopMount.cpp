// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/LoopMount.h"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

namespace vek::test {

// Gives a test a real file system of a chosen kind by running the system's own mkfs, mount and
// losetup programs, and keeps the reason when that fails. Both constructors make the mount point
// and ask allowed() before mount() picks the command for the kind; the one given a size also
// formats an image in between, except for tmpfs. Refusals go through skip(), whose false result
// ends up in mounted_. That flag then decides whether detach(), detachAndStopDriver() and the
// destructor have anything to unmount.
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
    // allowed() has stored the reason by now, and the mount point already exists, so path() names
    // a real folder even for a skipped drive.
    if (!allowed()) return;
    if (kind_ != DriveKind::tmpfs) {
        if (std::string why = format(kind_, image_, sizeBytes); !why.empty()) {
            skip(why);
            return;
        }
    }
    mounted_ = mount();
}

LoopMount::LoopMount(DriveKind kind, const std::filesystem::path& image) : kind_(kind), image_(image), existing_(true) {
    mountPoint_ = dir_ / "mnt";
    std::filesystem::create_directory(mountPoint_);
    if (kind_ == DriveKind::tmpfs) {
        skip("a tmpfs drive has no image");
        return;
    }
    // No format() here, since it would empty the caller's image; existing_ is what later lets
    // mount() try a repair.
    if (allowed()) mounted_ = mount();
}

LoopMount::~LoopMount() {
    if (!mounted_) return;
    // Something still open on the drive (a failed test's descriptor) must not keep it mounted.
    if (runTool({"umount", mountPoint_.string()}) != 0) runTool({"umount", "-l", mountPoint_.string()});
}

// A lazy unmount takes the drive out of the folder tree at once, even with files open. Clearing
// mounted_ makes a second call do nothing and keeps the destructor from unmounting again.
void LoopMount::detach() {
    if (!mounted_) return;
    runTool({"umount", "-l", mountPoint_.string()});
    mounted_ = false;
}

bool LoopMount::detachAndStopDriver() {
    if (!mounted_) return false;
    // The mount point is this drive's own: no other process names it on its command line.
    const pid_t driver = processWithArgument(mountPoint_.string());
    // The driver is looked up before this call because a FUSE driver ends by itself once its mount
    // is gone, and there might be no process left to find.
    detach();
    // The drive is detached even when the answer is false, as for ext4, which the kernel serves
    // itself. The test also keeps 0 and -1 away from kill(), where they mean a whole process group
    // and every process.
    if (driver <= 0) return false;
    ::kill(driver, SIGKILL);
    return true;
}

// Returns false in every case, so that a caller can store the reason and fail in one statement. A
// later reason replaces an earlier one.
bool LoopMount::skip(const std::string& why) {
    skipReason_ = "skipped, because " + why;
    return false;
}

bool LoopMount::allowed() {
    const std::string kind = name(kind_);
    if (::geteuid() != 0) return skip("mounting a " + kind + " drive image needs root");
    // FAT needs FUSE only when fusefat is found, the same test mount() uses to choose between
    // fusefat and the kernel's vfat.
    const bool fuse = kind_ == DriveKind::exfat || kind_ == DriveKind::ntfs ||
                      (kind_ == DriveKind::fat && !findProgram("fusefat").empty());
    if (fuse && (::access("/dev/fuse", R_OK | W_OK) != 0 || !kernelHas("fuse")))
        return skip("the kernel offers no FUSE here (/dev/fuse), needed for " + kind);
    return true;
}

std::string LoopMount::format(DriveKind kind, const std::filesystem::path& image, std::uint64_t sizeBytes) {
    struct Format {
        DriveKind kind;
        const char* program;
        const char* package;
        std::vector<std::string> options;
    };
    static const Format formats[] = {
        // The inode tables and the journal written now, not by the kernel in the background once the
        // drive is mounted: writes nobody asked for would land in the middle of a test's.
        {DriveKind::ext4, "mkfs.ext4", "e2fsprogs", {"-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0"}},
        {DriveKind::exfat, "mkfs.exfat", "exfatprogs", {}},
        {DriveKind::fat, "mkfs.vfat", "dosfstools", {"-F", "32"}},
        {DriveKind::ntfs, "mkfs.ntfs", "ntfs-3g", {"-q", "-Q", "-F"}},
    };
    for (const auto& f : formats) {
        if (f.kind != kind) continue;
        std::string program = findProgram(f.program);
        if (program.empty()) return std::string(f.program) + " (package " + f.package + ") is missing";
        {
            std::error_code ec;
            // Opening the stream creates the file or cuts an old one to nothing, so no earlier
            // contents survive. resize_file then extends it without writing data: the default
            // 64ull << 20 gives 67108864 bytes that take up almost no disk space. If the file
            // could not be created, resize_file reports it through ec.
            std::ofstream(image).close();
            std::filesystem::resize_file(image, sizeBytes, ec);
            if (ec) return "no image file of " + std::to_string(sizeBytes) + " bytes: " + ec.message();
        }
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), f.options.begin(), f.options.end());
        // The image comes after the options, so FAT runs mkfs.vfat -F 32 and then the path of the
        // image.
        argv.push_back(image.string());
        std::string output;
        // The qualifier is needed: a plain runTool would name the member function, which a static
        // method cannot call without an object.
        if (test::runTool(argv, image.parent_path(), &output) != 0)
            return std::string(f.program) + " failed: " + lastLine(output);
        return {};
    }
    // Reached for tmpfs, which has no row in the table.
    return std::string("no image is made for ") + name(kind);
}

bool LoopMount::mount() {
    const std::string where = mountPoint_.string();
    const std::string image = image_.string();
    std::string output;
    // Holds output by reference, so the message quotes what the tool has printed by the time
    // failed() is called.
    auto failed = [&](const std::string& what) { return skip(what + " failed: " + lastLine(output)); };
    switch (kind_) {
        case DriveKind::tmpfs:
            if (runTool({"mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", where}, &output) != 0)
                return failed("mounting tmpfs");
            return true;
        case DriveKind::ext4:
            if (!kernelHas("ext4")) return skip("the kernel has no ext4 driver here");
            // With -o loop, mount sets up the loop device itself, and the unmount frees it again.
            if (runTool({"mount", "-t", "ext4", "-o", "loop", image, where}, &output) != 0)
                return failed("mounting the ext4 image");
            return true;
        case DriveKind::exfat: {
            if (mountExfat()) return true;
            // A repair is tried only on an image made elsewhere, and only when the driver is
            // installed, as no check can make up for a missing one. Otherwise the reason
            // mountExfat() stored stands.
            if (!existing_ || findProgram("mount.exfat-fuse").empty()) return false;
            // A drive pulled or cut off while written to: what a user does when it will not mount.
            const std::string refused = skipReason_;
            std::string check = findProgram("fsck.exfat");
            if (check.empty()) return skip("fsck.exfat (package exfatprogs) is missing, and " + refused);
            // The exit status is ignored because a checker may also answer non-zero after mending
            // something; the second mountExfat() decides.
            runTool({check, "-y", image}, &output);
            repaired_ = lastLine(output);
            return mountExfat() || skip(refused + "; after fsck.exfat -y (" + repaired_ + ") too");
        }
        case DriveKind::fat: {
            if (std::string driver = findProgram("fusefat"); !driver.empty()) {
                // Read-only unless asked otherwise.
                if (runTool({driver, "-o", "rw+", image, where}, &output) != 0)
                    return failed("mounting the FAT image with fusefat");
                return true;
            }
            if (runTool({"mount", "-t", "vfat", "-o", "loop", image, where}, &output) != 0)
                return skip("fusefat (package fusefat) is missing and the kernel's vfat failed: " + lastLine(output));
            return true;
        }
        case DriveKind::ntfs: {
            std::string driver = findProgram("ntfs-3g");
            if (driver.empty()) return skip("ntfs-3g (package ntfs-3g) is missing");
            // With windows_names the driver refuses to create names that Windows does not allow,
            // such as one with a colon.
            if (runTool({driver, "-o", "windows_names", image, where}, &output) != 0)
                return failed("mounting the NTFS image with ntfs-3g");
            return true;
        }
    }
    return false;
}

bool LoopMount::mountExfat() {
    std::string driver = findProgram("mount.exfat-fuse");
    if (driver.empty()) return skip("mount.exfat-fuse (package exfat-fuse) is missing");
    // exfat-fuse wants a block device: a loop device that frees itself once the driver lets go.
    std::string device;
    // On success this prints the device's path, such as /dev/loop3; on failure the same string
    // holds the error for the message.
    if (runTool({"losetup", "--find", "--show", image_.string()}, &device) != 0)
        return skip("no loop device for the exFAT image: " + lastLine(device));
    device = lastLine(device);
    std::string output;
    const bool ok = runTool({driver, device, mountPoint_.string()}, &output) == 0;
    // Done whether or not the mount worked. While the driver holds the device open, the kernel
    // only marks it to be freed at the last close; after a failed mount nothing holds it and it
    // goes at once. It must come after the driver has started, which needs the device attached.
    runTool({"losetup", "-d", device});
    return ok || skip("mounting the exFAT image with exfat-fuse failed: " + lastLine(output));
}

}  // namespace vek::test
