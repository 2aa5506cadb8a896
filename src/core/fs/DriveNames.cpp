// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/fs/DriveNames.h"

#include <cerrno>

#include "core/base/Utf8.h"
#include "core/fs/FileSystem.h"
#include "core/lang/Translate.h"

namespace vek {

bool driveRefusesName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x01 && byte <= 0x1F) return true;
        switch (c) {
            case '\\':
            case ':':
            case '*':
            case '?':
            case '"':
            case '<':
            case '>':
            case '|': return true;
            default: break;
        }
    }
    // "." and ".." are no names of their own.
    if (name == "." || name == "..") return false;
    return name.back() == '.' || name.back() == ' ';
}

bool driveRefusesAnyName(std::string_view relativePath) {
    while (!relativePath.empty()) {
        const std::size_t slash = relativePath.find('/');
        if (driveRefusesName(relativePath.substr(0, slash))) return true;
        if (slash == std::string_view::npos) break;
        relativePath.remove_prefix(slash + 1);
    }
    return false;
}

std::string nameWriteErrorText(std::string_view relativePath, int error) {
    // exfat-fuse answers ENOENT, fusefat EPERM, ntfs-3g and the kernel's drivers EINVAL (or EILSEQ
    // for bytes outside the drive's character set). A full drive or a lost one keeps its own words.
    const bool refusal = error == ENOENT || error == EPERM || error == EINVAL || error == EILSEQ;
    // A share through gvfs answers "no space" to a name that is not UTF-8: the name's fault, not the room's.
    if (error == ENOSPC && !isUtf8(relativePath))
        return L("Ổ đích không nhận tên này: tên không phải văn bản UTF-8 (thường gặp ở ổ mạng)");
    if (refusal && driveRefusesAnyName(relativePath))
        return L(
            "Ổ đích không nhận tên này: hệ thống file của ổ không cho phép các ký tự như : ? * | < > trong tên, "
            "cũng không cho tên kết thúc bằng dấu chấm hay khoảng trắng");
    return errorText(error);
}

}  // namespace vek
