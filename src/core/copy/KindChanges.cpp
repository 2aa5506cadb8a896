// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/KindChanges.h"

#include "core/lang/Translate.h"
#include "core/walk/TreeWalker.h"

namespace vek {

// Clears an item out of the copy folder so that another can take its name. The item is sized
// first, while it can still be reached under that name, then offered to the older versions or the
// Trash, and the sizes feed the version store and the report's counts. A refusal or a failed move
// adds a failure and leaves false.
KindChanges::Size KindChanges::measure(int dirfd, const char* name) {
    struct stat st;
    if (fs_.stat(dirfd, name, st) != 0) return {1, 0};
    if (!S_ISDIR(st.st_mode)) return {1, S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0};
    Size size;
    TreeWalker walk(fs_, Fd(fs_, fs_.openDirectory(dirfd, name, false)));
    if (walk.open() == 0)
        while (walk.next())
            if (!walk.isDirectory()) {
                ++size.files;
                if (walk.statResult() == 0 && S_ISREG(walk.attributes().st_mode))
                    size.bytes += walk.attributes().st_size;
            }
    // A folder holding only empty subfolders, or one that could not be opened, ends as {1, 0};
    // files of 10 and 20 bytes give {2, 30}.
    if (size.files == 0) size.files = 1;
    return size;
}

bool KindChanges::moveAside(int dirfd, const char* name, std::string_view relative) {
    if (!owned_) {
        // The item may be the user's own, put there before the job: nothing of it is removed.
        report_.addFailure(relative, L("Nơi lưu có cả dữ liệu khác, nên mục cùng tên đã có ở đó được giữ nguyên; "
                                       "mục này chưa được chép"));
        return false;
    }
    const Size size = measure(dirfd, name);
    // A failed move into the versions is not final: control falls through to the Trash.
    if (keepVersions_ && versions_.moveIn(relative, size.files, size.bytes) == 0) return true;
    if (!trash_) trash_.emplace(fs_, rootFd_, rootPath_, trashOwner_.dataHome, trashOwner_.uid);
    const Trash::Outcome outcome = trash_->move(std::filesystem::path(std::string(relative)));
    if (outcome == Trash::Outcome::moved) {
        report_.removed += size.files;
        return true;
    }
    // Kept in the copy, it would keep the entry from ever being copied again.
    if (outcome == Trash::Outcome::noTrash && !keepVersions_ && versions_.moveIn(relative, size.files, size.bytes) == 0)
        return true;
    // Reached with noTrash only if the versions failed too, either just now or, with keepVersions_
    // set, in the first attempt above.
    countTrashed(report_, outcome, size.files);
    report_.addFailure(relative, L("Trong bản sao, chỗ của mục này đang là một mục khác loại không dời đi được, "
                                   "nên mục này chưa được chép"));
    return false;
}

}  // namespace vek
