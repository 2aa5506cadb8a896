// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/fs/ErrorText.h"

#include <cerrno>
#include <cstring>

#include "core/lang/Translate.h"

namespace vek {

namespace {

// Each text is written out in a call of L, where the check of the English table finds it.
std::string ownWords(int errorNumber) {
    switch (errorNumber) {
        case EACCES:
        case EPERM: return L("Không có quyền truy cập");
        case ENOSPC: return L("Ổ đĩa đã đầy");
        case EDQUOT: return L("Đã dùng hết dung lượng được cấp");
        case EROFS: return L("Ổ đĩa chỉ cho đọc");
        case ENAMETOOLONG: return L("Tên quá dài");
        case ENOENT: return L("Không tìm thấy");
        case EIO: return L("Lỗi đọc hoặc ghi trên ổ đĩa");
        case ENOTDIR: return L("Không phải là thư mục");
        case EISDIR: return L("Là một thư mục");
        case EFBIG: return L("File quá lớn đối với ổ đĩa này");
        case EBUSY:
        case ETXTBSY: return L("Đang được dùng");
        // A stick pulled out, a network share gone: what the driver says then depends on the driver
        // (a FUSE drive's ends with ENOTCONN, a share's with ECONNABORTED or ECONNRESET).
        case ENOTCONN:
        case ENODEV:
        case ENXIO:
        case ESHUTDOWN:
        case ECONNABORTED:
        case ECONNRESET:
        case ECOMM:
        case ENOLINK: return L("Ổ đĩa không còn được kết nối");
        case ETIMEDOUT:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ENETDOWN:
        case ENETUNREACH: return L("Ổ đĩa không trả lời");
        case EPROTO:
        case EREMOTEIO: return L("Ổ đĩa trả lời sai (lỗi giao tiếp với ổ)");
        case EUCLEAN: return L("Hệ thống file trên ổ bị hỏng, cần được kiểm tra");
        case EMFILE:
        case ENFILE: return L("Có quá nhiều file đang mở");
        case ENOMEM: return L("Không đủ bộ nhớ");
        case ELOOP: return L("Quá nhiều liên kết lồng nhau");
        case EILSEQ: return L("Tên có ký tự ổ đĩa không nhận");
        default: return {};
    }
}

}  // namespace

std::string errorText(int errorNumber) {
    if (std::string own = ownWords(errorNumber); !own.empty()) return own;
    char buffer[256];
    // GNU strerror_r answers a pointer that may or may not be the buffer.
    const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
    return text;
}

}  // namespace vek
