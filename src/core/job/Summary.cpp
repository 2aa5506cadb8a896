// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/job/Summary.h"

#include <vector>

#include "core/base/FormatBytes.h"
#include "core/job/BackupReport.h"
#include "core/lang/Phrases.h"
#include "core/lang/Translate.h"

namespace vek {

// Builds the one-line result of a run. A report is first reduced to its counts, then summaryLine
// turns each count that matters into a translated phrase and joins them in a fixed order. Since
// the line depends on the counts and the language alone, stored counts give the same line as the
// report did.
std::string BackupReport::summary() const {
    // Filled by position: the values must follow the field order of SummaryCounts, as two integer
    // counts swapped would still compile.
    return summaryLine({scanned, copied, copiedBytes, removed, versions.movedExtras,
                        static_cast<std::int64_t>(failed.size()), mirrorSkip, keptNotTrashed, keptNoTrash});
}

std::string summaryLine(const SummaryCounts& counts) {
    const auto& [scanned, copied, copiedBytes, removed, movedExtras, failed, mirrorSkip, keptNotTrashed, keptNoTrash] =
        counts;
    std::vector<std::string> phrases;
    phrases.push_back(L("%d file mới hoặc đã đổi (%@)", copied, formatBytes(copiedBytes)));
    // removed includes the moved files, so they are taken off here: 5 removed with 2 moved reads
    // as 3 deleted and 2 moved.
    if (removed > movedExtras) phrases.push_back(LN("xoá %d file không còn ở bản gốc", removed - movedExtras));
    if (movedExtras > 0)
        phrases.push_back(
            LN("chuyển %d file không còn ở bản gốc vào thư mục phiên bản cũ (ổ này không có Thùng rác)", movedExtras));
    if (failed > 0) phrases.push_back(LN("%d file lỗi", failed));
    if (mirrorSkip) {
        switch (mirrorSkip->kind) {
            case MirrorSkip::Kind::tooMany:
                phrases.push_back(L("không xoá file thừa vì có quá nhiều file thừa (%d), nghi thư mục gốc bị lỗi",
                                    mirrorSkip->count));
                break;
            case MirrorSkip::Kind::unreadable:
                phrases.push_back(L("không xoá file thừa vì có thư mục không đọc được"));
                break;
            case MirrorSkip::Kind::sharedTarget:
                phrases.push_back(L("không xoá file thừa vì nơi lưu có sẵn dữ liệu không do VekBackup tạo"));
                break;
            case MirrorSkip::Kind::emptySource:
                phrases.push_back(L("không xoá file thừa vì thư mục gốc đang trống"));
                break;
        }
    }
    if (keptNotTrashed > 0) {
        // keptNoTrash is a part of keptNotTrashed: 5 kept, 2 of them for want of a trash, gives
        // one phrase for 2 and another for 3.
        if (keptNoTrash > 0)
            phrases.push_back(LN("%d file thừa được giữ lại vì không thể tạo Thùng rác trên ổ đĩa này", keptNoTrash));
        if (keptNotTrashed > keptNoTrash)
            phrases.push_back(
                LN("%d file thừa không chuyển được vào Thùng rác nên được giữ lại", keptNotTrashed - keptNoTrash));
    } else if (!mirrorSkip && removed == 0 && copied == 0 && failed == 0) {
        // Returned in place of the list, which already holds the phrase for 0 copied files. A
        // skipped mirror or a kept file rules this line out, even when nothing was copied.
        return LN("Đã là bản mới nhất, kiểm tra %d file", scanned);
    }
    return joinPhrases(phrases);
}

}  // namespace vek
